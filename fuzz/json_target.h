// The JSON reader's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#pragma once

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/text.h"

namespace tallyvane::fuzz {
namespace jsonfuzz {

// What the reader promises about every tree it returns: keys unique within an object, texts
// and keys valid UTF-8, numbers the nearest double to their literal. Walks without recursion
// because the reader admits 10000 levels.
inline std::string checkTree(const json::Value& root) {
  std::vector<const json::Value*> pending{&root};
  while (!pending.empty()) {
    const json::Value& v = *pending.back();
    pending.pop_back();
    switch (v.kind) {
      case json::Value::Kind::String:
        if (RepairUTF8(v.text) != v.text) return "string is not valid UTF-8";
        break;
      case json::Value::Kind::Number: {
        if (v.text.empty()) return "number without its literal";
        // strtod reads every JSON number literal and rounds to nearest, like the reader must;
        // a literal too small for a double is zero with its sign, too large is an error.
        const double want = std::strtod(v.text.c_str(), nullptr);
        if (std::memcmp(&want, &v.number, sizeof want) != 0) {
          return "number " + v.text + " is not the nearest double";
        }
        break;
      }
      case json::Value::Kind::Array:
        for (const json::Value& item : v.items) pending.push_back(&item);
        break;
      case json::Value::Kind::Object: {
        std::unordered_set<std::string_view> keys;
        for (const json::Member& m : v.members) {
          if (!keys.insert(m.first).second) return "repeated key kept: " + m.first;
          if (RepairUTF8(m.first) != m.first) return "key is not valid UTF-8";
          pending.push_back(&m.second);
        }
        break;
      }
      case json::Value::Kind::Null:
      case json::Value::Kind::Bool:
        break;
    }
  }
  return {};
}

inline void appendNumber(std::string& out, double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, ec == std::errc() ? end : buf);
}

// Writes `root` as compact JSON; numbers in their shortest round-trip form rather than as
// written, so reading them back also checks the reader on forms the input may not hold.
inline std::string write(const json::Value& root) {
  struct Frame {
    const json::Value* v;
    std::size_t next;
  };
  std::string out;
  std::vector<Frame> stack;
  auto leafOrOpen = [&](const json::Value& v) {
    switch (v.kind) {
      case json::Value::Kind::Null:
        out += "null";
        break;
      case json::Value::Kind::Bool:
        out += v.boolean ? "true" : "false";
        break;
      case json::Value::Kind::Number:
        appendNumber(out, v.number);
        break;
      case json::Value::Kind::String:
        json::AppendString(out, v.text);
        break;
      case json::Value::Kind::Array:
        out += '[';
        stack.push_back({&v, 0});
        break;
      case json::Value::Kind::Object:
        out += '{';
        stack.push_back({&v, 0});
        break;
    }
  };
  leafOrOpen(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const json::Value& v = *top.v;
    const std::size_t count = v.IsArray() ? v.items.size() : v.members.size();
    if (top.next == count) {
      out += v.IsArray() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (i > 0) out += ',';
    if (v.IsArray()) {
      leafOrOpen(v.items[i]);  // may grow the stack: `top` is not used after this
    } else {
      json::AppendString(out, v.members[i].first);
      out += ':';
      leafOrOpen(v.members[i].second);
    }
  }
  return out;
}

// Structure, order, texts and number values (bit for bit, so -0 stays -0).
inline bool sameTree(const json::Value& a, const json::Value& b) {
  std::vector<std::pair<const json::Value*, const json::Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind != y->kind) return false;
    switch (x->kind) {
      case json::Value::Kind::Null:
        break;
      case json::Value::Kind::Bool:
        if (x->boolean != y->boolean) return false;
        break;
      case json::Value::Kind::Number:
        if (std::memcmp(&x->number, &y->number, sizeof x->number) != 0) return false;
        break;
      case json::Value::Kind::String:
        if (x->text != y->text) return false;
        break;
      case json::Value::Kind::Array:
        if (x->items.size() != y->items.size()) return false;
        for (std::size_t i = 0; i < x->items.size(); ++i) {
          pending.emplace_back(&x->items[i], &y->items[i]);
        }
        break;
      case json::Value::Kind::Object:
        if (x->members.size() != y->members.size()) return false;
        for (std::size_t i = 0; i < x->members.size(); ++i) {
          if (x->members[i].first != y->members[i].first) return false;
          pending.emplace_back(&x->members[i].second, &y->members[i].second);
        }
        break;
    }
  }
  return true;
}

}  // namespace jsonfuzz

// Parses the input; a tree it accepts must be well formed, and writing it out and reading
// that back must give the same tree. A copy must equal the original too (the copy is
// iterative and easy to get subtly wrong).
inline std::string CheckJSON(std::string_view input) {
  const Result<json::Value> parsed = json::Parse(input);
  if (!parsed) {
    if (parsed.error().Message().empty()) return "failure without a message";
    return {};
  }
  if (std::string problem = jsonfuzz::checkTree(*parsed); !problem.empty()) return problem;
  const std::string written = jsonfuzz::write(*parsed);
  const Result<json::Value> again = json::Parse(written);
  if (!again) return "written form does not parse: " + again.error().Message();
  if (!jsonfuzz::sameTree(*parsed, *again)) return "written form reads back differently";
  const json::Value copy = *parsed;
  if (!jsonfuzz::sameTree(*parsed, copy)) return "copy differs from the original";
  return {};
}

}  // namespace tallyvane::fuzz
