// The summary as every output reads it: every value one fixed-size node in one array, in
// document order, and texts left where they stand in the summary text unless decoding changed
// them. Built once per run and read by every output, on one thread: a reader caches a text's
// form in its node (the mutable `form`), so a tree is never shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tallyvane::summary {

class SummaryTree {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  struct Node {
    // Object members: the decoded key's place in the tree's key table (SummaryTree::Key);
    // equal keys share one place. 0 for items and the root: the empty key.
    std::uint32_t key;
    // String: the text's bytes; containers: live entries at every depth; Number: where its
    // literal starts in the summary text, UINT32_MAX past 4 GiB (0 in a tree FromValue made)
    std::uint32_t size;
    // String: where the decoded text starts; Number: the nearest double; containers: the
    // index just past the subtree (a leaf's is its own index + 1). Bytes, not a union of a
    // pointer and a double, so a node needs no 8-byte alignment and stays at 20 bytes.
    alignas(4) unsigned char value[8];
    Kind kind;
    bool dead;  // a member replaced by a later one of the same key
    // String: text form + 1 once known, 0 before; Number: the bytes of its literal when that
    // is already the number's written form (summary::IsNumberText), else 0
    mutable std::uint8_t form;

    const char* TextData() const { return load<const char*>(); }
    std::string_view Text() const { return {TextData(), size}; }
    double Number() const { return load<double>(); }
    void SetText(const char* text) { std::memcpy(value, &text, sizeof text); }
    void SetNumber(double number) { std::memcpy(value, &number, sizeof number); }
    void SetEnd(std::uint32_t end) { std::memcpy(value, &end, sizeof end); }
    // The index just past this node's subtree, `self` being this node's index.
    std::uint32_t End(std::uint32_t self) const {
      return IsContainer() ? load<std::uint32_t>() : self + 1;
    }
    std::uint32_t Items() const { return IsContainer() ? size : 0; }
    bool IsContainer() const { return kind == Kind::Array || kind == Kind::Object; }

   private:
    template <typename T>
    T load() const {
      T out;
      std::memcpy(&out, value, sizeof out);
      return out;
    }
  };

  // The tree of an already decoded value (tests and the list operations of the JSON tree).
  static SummaryTree FromValue(const json::Value& value);

  const Node& Root() const { return nodes_.front(); }
  // An object member's key; empty for any other node.
  std::string_view Key(const Node& node) const { return keys_[node.key]; }
  const Node& At(std::uint32_t index) const { return nodes_[index]; }
  std::uint32_t IndexOf(const Node& node) const {
    return static_cast<std::uint32_t>(&node - nodes_.data());
  }
  // The live children of container `index`, in document order, by index.
  template <typename F>
  void ForEachChild(std::uint32_t index, F&& f) const {
    const std::uint32_t end = nodes_[index].End(index);
    for (std::uint32_t c = index + 1; c < end; c = nodes_[c].End(c)) {
      if (!nodes_[c].dead) f(c);
    }
  }

  // A number's literal when it is already written as AppendNumber writes it, else empty.
  std::string_view NumberText(const Node& node) const {
    if (node.kind != Kind::Number || node.form == 0) return {};
    return {source_ + node.size, node.form};
  }
  // A number's literal as the summary text has it, whatever its form; empty in a tree
  // FromValue made or for a literal that starts past 4 GiB.
  std::string_view NumberLiteral(const Node& node) const;

  // Every key and text holding one of `secrets`, trimmed of blanks, in any form a server
  // echoes it in, gets "[redacted]" in its place (RedactSecrets' rule, one secret after
  // another). One pass over the tree for all of
  // them; a text is copied only when it holds one, and secrets too short for RedactSecret to
  // mask are not looked for.
  void Redact(std::span<const std::string> secrets);

  // The live member `key` of object `index`, matched exactly; nullptr when it has none or
  // is no object.
  const Node* Member(std::uint32_t index, std::string_view key) const;

 private:
  friend class TreeBuilder;
  friend Result<SummaryTree> DecodeTree(std::string_view text);
  friend Result<SummaryTree> DecodeOwnedTree(std::string text);
  const char* keep(std::string text);  // stores a decoded text for the tree's lifetime

  std::vector<Node> nodes_;
  // Every distinct key once (most summaries repeat a few keys in every row), [0] empty.
  std::vector<std::string_view> keys_{std::string_view()};
  std::vector<std::unique_ptr<char[]>> texts_;
  // The summary text the tree refers to: the text DecodeTree read, or what DecodeOwnedTree
  // kept of its text (in ownedSource_: on the heap, so a short text stays put as the tree moves).
  const char* source_ = nullptr;
  std::size_t sourceSize_ = 0;
  std::unique_ptr<std::string> ownedSource_;
  std::unique_ptr<json::Value> owned_;  // the JSON tree the nodes point into, if any
};

// Decodes `text` (one JSON value, as json::Parse reads it) into a tree that refers to `text`,
// which must outlive it. The errors are json::Parse's.
Result<SummaryTree> DecodeTree(std::string_view text);

// The same tree, holding the text itself: as it is read, the texts, keys and number literals
// the tree refers to are moved to the front of the text and the pages behind them handed back,
// so a large summary is not held twice over (as text and as tree) at once. The same errors.
Result<SummaryTree> DecodeOwnedTree(std::string text);

}  // namespace tallyvane::summary
