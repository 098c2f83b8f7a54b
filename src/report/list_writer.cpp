// The list writer: the summary tree as nested HTML lists, written with an explicit stack,
// streamed to a sink or fitted item by item to a budget. Pure; the only shared data is a
// constant table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/links/links.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "summary/number.h"
#include "support/text.h"

namespace tallyvane::report::detail {
namespace {

// Keys not in kRankedKeys rank 0 and come first.
int rankOf(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kRankedKeys); ++i) {
    if (kRankedKeys[i] == key) return static_cast<int>(i) + 1;
  }
  return 0;
}

using Node = SummaryTree::Node;
using Kind = SummaryTree::Kind;

// The state of a document being fitted to a budget, of code points for a fragment or of bytes
// for a page: what is spent, what must still follow, and the last place where the list can be
// cut with the closing note.
struct Fit {
  std::size_t budget;
  std::size_t used;    // code points (bytes) written so far, everything before the list included
  std::size_t tail;    // code points (bytes) of what follows the list
  std::size_t left;    // items of the tree, at every depth, not written yet
  bool bytes = false;  // a page's budget
  std::string noteOne, noteMany;  // the note's end after the count, for one and for more
  // The last place a cut may go: the bytes written up to it, the lists open there (the root
  // list included) and the items not written before it.
  std::size_t cutBytes = 0;
  std::size_t cutLists = 1;
  std::size_t cutLeft = 0;
};

constexpr std::string_view kNoteStart = "\t<li>\u2026 ";
constexpr std::string_view kNoteOne = " more entry: the whole summary is in summary.html</li>\n";
constexpr std::string_view kNoteMany = " more entries: the whole summary is in summary.html</li>\n";

std::size_t digitCount(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) n /= 10, ++digits;
  return digits;
}

// The note that ends a shortened list; plain ASCII but for the ellipsis (three bytes).
std::size_t noteCost(const Fit& fit, std::size_t left) {
  return kNoteStart.size() - (fit.bytes ? 0 : 2) + digitCount(left) +
         (left == 1 ? fit.noteOne : fit.noteMany).size();
}

void appendNote(std::string& out, const Fit& fit, std::size_t left) {
  out += kNoteStart;
  out += std::to_string(left);
  out += left == 1 ? fit.noteOne : fit.noteMany;
}

// What closes `lists` open lists, the root list's "</ul>" included: the lists sit at depths
// 0, 2, 4, ..., and each nested one is followed by the "</li>" line of its item.
std::size_t closingCodePoints(std::size_t lists) {
  const std::size_t nested = lists - 1;
  return 2 * lists * nested + 11 * nested + kListClose.size();
}

// A text's form, decided on first use and kept in its node, so page and fragment ask once.
TextForm formOf(const Node& node) {
  if (node.form == 0) node.form = static_cast<std::uint8_t>(textForm(node.Text())) + 1;
  return static_cast<TextForm>(node.form - 1);
}

// Writes nested lists into one buffer with an explicit stack of open lists, so neither the
// call stack nor copying grows with the depth of the tree. With a Fit it writes item by item
// only while the rest still fits, then closes what is open and adds the note. With a sink,
// the buffer is handed over whenever it holds kFlushBytes or more. Keys and texts are escaped
// as `escaping` says, and fitting counts them so.
class ListWriter {
 public:
  ListWriter(const SummaryTree& tree, std::string& out, Fit* fit, PageSink* sink, Escaping escaping)
      : tree_(tree), out_(out), fit_(fit), sink_(sink), escaping_(escaping) {}

  // `list` is an object or an array; any other value is written as the empty list. Returns
  // the sink's first error; nothing is written after it.
  Status write(std::uint32_t list, std::size_t depth) {
    open(list, depth);
    if (fit_ != nullptr) {
      fit_->used += depth + kListOpen.size();
      fit_->cutBytes = out_.size();
      fit_->cutLeft = fit_->left;
    }
    while (!stack_.empty()) {
      if (sink_ != nullptr && flushable() >= kFlushBytes) flush();
      if (failed_) return Fail(std::move(*failed_));
      Frame& top = stack_.back();
      if (top.next == top.end) {
        close();
        continue;
      }
      const Node& item = tree_.At(order_[top.next++]);
      const std::size_t d = top.depth;
      const bool inObject = top.object;
      if (fit_ != nullptr) {
        const std::size_t head =
            inObject ? memberHeadCost(tree_.Key(item), d) : d + kItemOpen.size();
        if (!fits(item, d, head, inObject)) {
          cut();
          continue;  // the stack is empty now
        }
      }
      if (inObject) writeMemberHead(tree_.Key(item), d);
      writeValue(item, d, inObject);
    }
    if (failed_) return Fail(std::move(*failed_));
    return {};
  }

 private:
  struct Frame {
    std::size_t depth;
    std::size_t begin;  // this list's slice of order_
    std::size_t next;
    std::size_t end;
    bool object;
  };

  std::size_t escapedCost(std::string_view s) const {
    return fit_->bytes ? escapedBytes(s) : escapedCodePoints(s, escaping_);
  }

  std::size_t memberHeadCost(std::string_view key, std::size_t depth) const {
    return depth + kHeadStart.size() + 2 * escapedCost(key) + kHeadMiddle.size() + kHeadEnd.size();
  }

  std::size_t textCost(std::string_view s, TextForm form) const {
    if (!fit_->bytes) return textCodePoints(s, form, escaping_);
    const TextFrame frame = textFrame(form);
    const std::size_t escaped = escapedBytes(s);
    return frame.before.size() + escaped + (frame.twice ? frame.middle.size() + escaped : 0) +
           frame.after.size();
  }

  // Whether the item whose head costs `head` fits with everything that must follow it; if so
  // it is counted as written and, when the note fits too, remembered as a place to cut.
  bool fits(const Node& v, std::size_t depth, std::size_t head, bool inObject) {
    std::size_t cost = head;
    std::size_t lists = stack_.size();
    if (v.IsContainer()) {
      cost += 1 + depth + 2 + kListOpen.size();
      ++lists;
    } else {
      cost += (inObject ? 1 : 0) + kItemClose.size();  // the blank before a member's value
      if (v.kind == Kind::String) {
        cost += textCost(v.Text(), formOf(v));
      } else if (v.kind == Kind::Number) {
        if (const std::string_view literal = tree_.NumberText(v); !literal.empty()) {
          cost += literal.size();
        } else {
          number_.clear();
          summary::AppendNumber(number_, v.Number());
          cost += number_.size();
        }
      } else {
        cost += kInvalid.size();
      }
    }
    const std::size_t after = fit_->used + cost + closingCodePoints(lists) + fit_->tail;
    if (after > fit_->budget) return false;
    fit_->used += cost;
    --fit_->left;
    if (after + noteCost(*fit_, fit_->left) <= fit_->budget) {
      pendingCut_ = true;
      pendingCutLists_ = lists;
    }
    return true;
  }

  // Drops what was written after the last place to cut, closes the lists open there and ends
  // the root list with the note.
  void cut() {
    out_.resize(fit_->cutBytes);
    const Fit& fit = *fit_;
    fit_ = nullptr;  // all that follows stays, so it streams: deep lists take long to close
    if (sink_ != nullptr && fit.bytes) sink_->Cut();
    for (std::size_t lists = fit.cutLists; lists > 1; --lists) {
      closeList(2 * (lists - 1), true);
      if (sink_ != nullptr && out_.size() >= kFlushBytes) flush();
    }
    appendNote(out_, fit, fit.cutLeft);
    out_ += kListClose;
    stack_.clear();
    order_.clear();
  }

  // Called once an item is written whole: the buffer now ends where a cut may go.
  void markCutPlace() {
    if (fit_ == nullptr || !pendingCut_) return;
    pendingCut_ = false;
    fit_->cutBytes = out_.size();
    fit_->cutLists = pendingCutLists_;
    fit_->cutLeft = fit_->left;
  }

  void tabs(std::size_t n) {
    static constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    for (; n > kTabs.size(); n -= kTabs.size()) out_ += kTabs;
    out_ += kTabs.substr(0, n);
  }

  // Bytes are escaped one by one, so a text can be cut into slices anywhere.
  static constexpr std::size_t kSlice = 1024;
  static constexpr std::size_t kInsertionSortLimit = 64;

  // What may go to the sink: all of the buffer, or while fitting what comes before the last
  // place to cut, since a cut takes back what follows it. An item after which the note still
  // fits can never be taken back, so it streams while it is written.
  std::size_t flushable() const {
    return fit_ == nullptr || pendingCut_ ? out_.size() : fit_->cutBytes;
  }

  // Hands what may go to the sink; its first error is kept and nothing is handed over after it.
  void flush() {
    const std::size_t ready = flushable();
    if (failed_ || ready == 0) return;
    Status written = sink_->Write(std::string_view(out_).substr(0, ready));
    out_.erase(0, ready);
    if (fit_ != nullptr) fit_->cutBytes -= std::min(fit_->cutBytes, ready);
    if (!written) failed_ = std::move(written.error());
  }

  // `s` escaped. Into a sink a slice at a time, so that a text of megabytes, which escaping
  // can make five times longer, still passes through a buffer of about kFlushBytes.
  void appendEscaped(std::string_view s) {
    if (sink_ == nullptr || s.size() <= kSlice) return appendEscapedHTML(out_, s, escaping_);
    for (std::size_t at = 0; at < s.size() && !failed_; at += kSlice) {
      appendEscapedHTML(out_, s.substr(at, kSlice), escaping_);
      if (out_.size() >= kFlushBytes) flush();
    }
  }

  // `s` escaped, then `middle`, then the same escaped bytes again: a short text is escaped once
  // and its escaped form copied.
  void appendEscapedTwice(std::string_view s, std::string_view middle) {
    if (sink_ != nullptr && s.size() > kSlice) {
      appendEscaped(s);
      out_ += middle;
      appendEscaped(s);
      return;
    }
    const std::size_t at = out_.size();
    appendEscapedHTML(out_, s, escaping_);
    const std::size_t escaped = out_.size() - at;
    out_ += middle;
    out_.append(out_, at, escaped);  // the buffer's own bytes: append copies them first
  }

  void appendText(std::string_view s, TextForm form) {
    const TextFrame frame = textFrame(form);
    out_ += frame.before;
    if (frame.twice) {
      appendEscapedTwice(s, frame.middle);
    } else {
      appendEscaped(s);
    }
    out_ += frame.after;
  }

  void open(std::uint32_t index, std::size_t depth) {
    tabs(depth);
    out_ += kListOpen;
    const Node& list = tree_.At(index);
    const std::size_t begin = order_.size();
    if (list.IsContainer()) {
      tree_.ForEachChild(index, [this](std::uint32_t c) { order_.push_back(c); });
    }
    if (list.kind == Kind::Object) {
      // Stable: keys of equal rank, the unranked ones above all, keep their input order.
      ranks_.clear();
      for (std::size_t i = begin; i < order_.size(); ++i) {
        ranks_.push_back({rankOf(tree_.Key(tree_.At(order_[i]))), order_[i]});
      }
      // Insertion sort, stable and without the buffer stable_sort allocates: objects are small
      // and their ranked keys few. A large one goes to stable_sort.
      if (ranks_.size() > kInsertionSortLimit) {
        std::stable_sort(ranks_.begin(), ranks_.end(),
                         [](const Slot& a, const Slot& b) { return a.rank < b.rank; });
      } else {
        for (std::size_t i = 1; i < ranks_.size(); ++i) {
          const Slot slot = ranks_[i];
          std::size_t j = i;
          for (; j > 0 && ranks_[j - 1].rank > slot.rank; --j) ranks_[j] = ranks_[j - 1];
          ranks_[j] = slot;
        }
      }
      for (std::size_t i = 0; i < ranks_.size(); ++i) order_[begin + i] = ranks_[i].node;
    }
    stack_.push_back({depth, begin, begin, order_.size(), list.kind == Kind::Object});
  }

  // The end of the list at `depth`; a nested list's item, two tabs further out, ends with it.
  void closeList(std::size_t depth, bool nested) {
    tabs(depth);
    out_ += kListClose;
    if (!nested) return;
    out_ += '\n';
    tabs(depth - 2);
    out_ += kNestedItemClose;
  }

  void close() {
    const Frame done = stack_.back();
    stack_.pop_back();
    order_.resize(done.begin);
    const std::size_t before = out_.size();
    closeList(done.depth, !stack_.empty());
    if (fit_ != nullptr) fit_->used += out_.size() - before;  // tabs and ASCII markup only
  }

  void writeMemberHead(std::string_view key, std::size_t depth) {
    tabs(depth);
    out_ += kHeadStart;
    appendEscapedTwice(key, kHeadMiddle);
    out_ += kHeadEnd;
  }

  // The rest of an item: after the member head in an object, the whole item in an array.
  void writeValue(const Node& v, std::size_t depth, bool inObject) {
    if (v.IsContainer()) {
      if (inObject) {
        out_ += '\n';
      } else {
        tabs(depth);
        out_ += kItemOpen;
        out_ += '\n';
      }
      open(tree_.IndexOf(v), depth + 2);  // closed, with its item, when its last entry is written
      markCutPlace();
      return;
    }
    if (inObject) {
      out_ += ' ';
    } else {
      tabs(depth);
      out_ += kItemOpen;
    }
    if (v.kind == Kind::String) {
      appendText(v.Text(), formOf(v));
    } else if (v.kind == Kind::Number) {
      if (const std::string_view literal = tree_.NumberText(v); !literal.empty()) {
        out_ += literal;
      } else {
        summary::AppendNumber(out_, v.Number());
      }
    } else {
      out_ += kInvalid;
    }
    out_ += kItemClose;
    markCutPlace();
  }

  struct Slot {
    int rank;
    std::uint32_t node;
  };

  const SummaryTree& tree_;
  std::string& out_;
  Fit* fit_;
  PageSink* sink_;
  Escaping escaping_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> order_;  // the entries of every open list, innermost last
  std::vector<Slot> ranks_;
  std::string number_;
  std::optional<Error> failed_;  // the sink's first error
  bool pendingCut_ = false;
  std::size_t pendingCutLists_ = 1;
};

}  // namespace

Status appendList(const SummaryTree& tree, std::size_t depth, std::string& out,
                  const ListBudget* budget, PageSink* sink, Escaping escaping) {
  std::optional<Fit> fit;
  // A list that cannot overrun the budget is written without measuring each item: fitting
  // would cut nothing, so the bytes are the same.
  const auto mayOverrun = [&] {
    const std::size_t fixed =
        (budget->pageLimitText.empty() ? CodePointCount(out) : out.size()) + budget->tail;
    if (fixed >= budget->room) return true;
    const std::size_t room = budget->room - fixed;
    return listSizeBound(tree, depth, room) > room;
  };
  if (budget != nullptr && mayOverrun()) {
    const bool page = !budget->pageLimitText.empty();
    fit.emplace(Fit{budget->room, page ? out.size() : CodePointCount(out), budget->tail,
                    tree.Root().Items(), page, std::string(kNoteOne), std::string(kNoteMany)});
    if (page) {
      const std::string stop =
          ": the page stops at its size limit of " + std::string(budget->pageLimitText) + "</li>\n";
      fit->noteOne = " more entry" + stop;
      fit->noteMany = " more entries" + stop;
    } else if (!budget->cutPageLimitText.empty()) {
      const std::string stop =
          ": the first part of the summary is in summary.html, which stops at its size limit of " +
          std::string(budget->cutPageLimitText) + "</li>\n";
      fit->noteOne = " more entry" + stop;
      fit->noteMany = " more entries" + stop;
    }
  }
  return ListWriter(tree, out, fit ? &*fit : nullptr, sink, escaping).write(0, depth);
}

}  // namespace tallyvane::report::detail
