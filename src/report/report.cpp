// The summary document: the decoded summary tree as nested HTML lists, wrapped as a page or
// a pull-request fragment. Pure functions; the only shared data is a constant table.
#include "report/report.h"

#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text.h"

namespace tallyvane::report {
namespace {

struct Ranked {
  std::string_view key;
  int rank;
};

// The well-known keys of an evaluation summary in the order readers expect them. Keys not
// listed rank 0 and come first.
constexpr std::array<Ranked, 14> precedence{{
    {"project_name", 1},
    {"project_url", 2},
    {"experiment_name", 3},
    {"experiment_url", 4},
    {"comparison_experiment_name", 5},
    {"scores", 6},
    {"metrics", 7},
    {"name", 8},
    {"metric", 9},
    {"unit", 10},
    {"score", 11},
    {"diff", 12},
    {"improvements", 13},
    {"regressions", 14},
}};

int rankOf(std::string_view key) {
  for (const Ranked& r : precedence) {
    if (r.key == key) return r.rank;
  }
  return 0;
}

constexpr std::string_view evalRootId = "tvx-eval-root";
constexpr std::string_view kTitlePrefix = "Braintrust Experiment Results: ";
constexpr std::string_view kStyleRest =
    " {\n\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
    "\t\tcolor: #161616 /* n900 */\n\t}\n\t.key {\n\t\tfont-weight: bold;\n\t\t\n\t}\n</style>";

// Pieces of the list markup, shared by the writer and the size estimate.
constexpr std::string_view kListOpen = "<ul>\n";
constexpr std::string_view kListClose = "</ul>";
constexpr std::string_view kHeadStart = "\t<li class=\"entry\" id=\"";
constexpr std::string_view kHeadMiddle = "\"><span class=\"key\"><strong>";
constexpr std::string_view kHeadEnd = ":</strong></span>";
constexpr std::string_view kItemOpen = "\t<li>";
constexpr std::string_view kItemClose = "</li>\n";
constexpr std::string_view kNestedItemClose = "\t</li>\n";
constexpr std::string_view kInvalid = "Invalid";
// A streamed page is handed over in pieces of about this size.
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr std::size_t kNumberEstimate = 20;  // "0.8125", "1843.25"; long forms just grow

std::size_t escapedSize(std::string_view s) {
  std::size_t n = s.size();
  for (char c : s) {
    switch (c) {
      case '&':
        n += 4;
        break;
      case '<':
      case '>':
        n += 3;
        break;
      case '"':
      case '\'':
        n += 4;
        break;
      default:
        break;
    }
  }
  return n;
}

std::size_t leafSize(const json::Value& v) {
  if (v.IsString()) return escapedSize(v.text);  // a link makes it longer; the string grows
  if (v.IsNumber()) return kNumberEstimate;
  return kInvalid.size();
}

// The size of the rendered list, exact for the markup and indents (which dominate deep
// trees), estimated for texts and numbers; used only to reserve the output once.
std::size_t estimateListSize(const json::Value& root, std::size_t depth) {
  std::size_t total = 0;
  std::vector<std::pair<const json::Value*, std::size_t>> pending{{&root, depth}};
  while (!pending.empty()) {
    const auto [list, d] = pending.back();
    pending.pop_back();
    total += d + kListOpen.size() + d + kListClose.size();
    // `leadIn`: what stands between the item head and a leaf value (a blank in objects).
    auto item = [&](const json::Value& v, std::size_t head, std::size_t leadIn) {
      total += d + head;
      if (v.IsObject() || v.IsArray()) {
        total += 2 + d + kNestedItemClose.size();  // the newlines around the nested list
        pending.emplace_back(&v, d + 2);
      } else {
        total += leadIn + leafSize(v) + kItemClose.size();
      }
    };
    for (const json::Member& m : list->members) {
      const std::size_t head =
          kHeadStart.size() + 2 * escapedSize(m.first) + kHeadMiddle.size() + kHeadEnd.size();
      item(m.second, head, 1);
    }
    for (const json::Value& v : list->items) item(v, kItemOpen.size(), 0);
  }
  return total;
}

// The state of a fragment being fitted to a budget of code points: what is spent, what must
// still follow, and the last place where the list can be cut with the closing note.
struct Fit {
  std::size_t budget;
  std::size_t used;  // code points written so far, everything before the list included
  std::size_t tail;  // code points of what follows the list
  std::size_t left;  // items of the tree, at every depth, not written yet
  std::size_t safeBytes = 0;
  std::size_t safeLists = 1;
  std::size_t safeLeft = 0;
  bool cut = false;
};

constexpr std::string_view kNoteStart = "\t<li>\u2026 ";
constexpr std::string_view kNoteOne = " more entry: the whole summary is in summary.html</li>\n";
constexpr std::string_view kNoteMany = " more entries: the whole summary is in summary.html</li>\n";

std::size_t digitCount(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) n /= 10, ++digits;
  return digits;
}

// The note that ends a shortened list; plain ASCII but for the ellipsis.
std::size_t noteCodePoints(std::size_t left) {
  return kNoteStart.size() - 2 + digitCount(left) + (left == 1 ? kNoteOne : kNoteMany).size();
}

void appendNote(std::string& out, std::size_t left) {
  out += kNoteStart;
  out += std::to_string(left);
  out += left == 1 ? kNoteOne : kNoteMany;
}

// What closes `lists` open lists, the root list's "</ul>" included: the lists sit at depths
// 0, 2, 4, ..., and each nested one is followed by the "</li>" line of its item.
std::size_t closingCodePoints(std::size_t lists) {
  const std::size_t nested = lists - 1;
  return 2 * lists * nested + 11 * nested + kListClose.size();
}

std::size_t countItems(const json::Value& root) {
  std::size_t count = 0;
  std::vector<const json::Value*> pending{&root};
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    count += v->members.size() + v->items.size();
    for (const json::Member& m : v->members) {
      if (m.second.IsObject() || m.second.IsArray()) pending.push_back(&m.second);
    }
    for (const json::Value& item : v->items) {
      if (item.IsObject() || item.IsArray()) pending.push_back(&item);
    }
  }
  return count;
}

// Writes nested lists into one buffer with an explicit stack of open lists, so neither the
// call stack nor copying grows with the depth of the tree. With a Fit it writes item by item
// only while the rest still fits, then closes what is open and adds the note.
class ListWriter {
 public:
  ListWriter(std::string& out, Fit* fit, PageSink* sink = nullptr)
      : out_(out), fit_(fit), sink_(sink) {}

  // `list` is an object or an array; any other value is written as the empty list. With a
  // sink, the buffer is handed over whenever it holds kFlushBytes or more; the sink's first
  // error stops the writing and is returned.
  Status write(const json::Value& list, std::size_t depth) {
    open(list, depth);
    if (fit_ != nullptr) {
      fit_->used += depth + kListOpen.size();
      fit_->safeBytes = out_.size();
      fit_->safeLeft = fit_->left;
    }
    while (!stack_.empty()) {
      if (sink_ != nullptr && out_.size() >= kFlushBytes) {
        if (Status written = flush(); !written) return written;
      }
      Frame& top = stack_.back();
      if (top.next == top.count) {
        close();
        continue;
      }
      const std::size_t index = top.next++;
      const std::size_t d = top.depth;
      if (top.list->IsObject()) {
        const json::Member& member = top.list->members[order_[top.orderBegin + index].index];
        if (fit_ != nullptr &&
            !fits(member.second, d, memberHeadCodePoints(member.first, d), true)) {
          cut();
          return {};
        }
        writeMemberHead(member.first, d);
        writeValue(member.second, d, /*inObject=*/true);
      } else {
        const json::Value& item = top.list->items[index];
        if (fit_ != nullptr && !fits(item, d, d + kItemOpen.size(), false)) {
          cut();
          return {};
        }
        writeValue(item, d, /*inObject=*/false);
      }
    }
    return {};
  }

 private:
  struct Frame {
    const json::Value* list;
    std::size_t depth;
    std::size_t orderBegin;  // this object's slice of order_
    std::size_t count;
    std::size_t next;
  };
  struct Slot {
    int rank;
    std::uint32_t index;
  };

  Status flush() {
    Status written = sink_->Write(out_);
    out_.clear();
    return written;
  }

  static std::size_t memberHeadCodePoints(std::string_view key, std::size_t depth) {
    return depth + kHeadStart.size() + 2 * detail::escapedCodePoints(key) + kHeadMiddle.size() +
           kHeadEnd.size();
  }

  // Whether the item whose head costs `head` fits with everything that must follow it; if so
  // it is counted as written and, when the note fits too, remembered as a place to cut.
  bool fits(const json::Value& v, std::size_t depth, std::size_t head, bool inObject) {
    std::size_t cost = head;
    std::size_t lists = stack_.size();
    if (v.IsObject() || v.IsArray()) {
      cost += 1 + depth + 2 + kListOpen.size();
      ++lists;
    } else {
      cost += (inObject ? 1 : 0) + kItemClose.size();  // the blank before a member's value
      if (v.IsString()) {
        form_ = detail::textForm(v.text);
        cost += detail::textCodePoints(v.text, form_);
      } else if (v.IsNumber()) {
        number_.clear();
        detail::appendNumber(number_, v.number);
        cost += number_.size();
      } else {
        cost += kInvalid.size();
      }
    }
    const std::size_t after = fit_->used + cost + closingCodePoints(lists) + fit_->tail;
    if (after > fit_->budget) return false;
    fit_->used += cost;
    --fit_->left;
    if (after + noteCodePoints(fit_->left) <= fit_->budget) {
      pendingSafe_ = true;
      safeLists_ = lists;
    }
    return true;
  }

  // Drops what was written after the last place to cut, closes the lists open there and ends
  // the root list with the note.
  void cut() {
    out_.resize(fit_->safeBytes);
    for (std::size_t lists = fit_->safeLists; lists > 1; --lists) {
      const std::size_t d = 2 * (lists - 1);
      tabs(d);
      out_ += kListClose;
      out_ += '\n';
      tabs(d - 2);
      out_ += kNestedItemClose;
    }
    appendNote(out_, fit_->safeLeft);
    out_ += kListClose;
    fit_->cut = true;
    stack_.clear();
    order_.clear();
  }

  // Called once an item is written whole: the buffer now ends where a cut may go.
  void markSafe() {
    if (!pendingSafe_) return;
    pendingSafe_ = false;
    fit_->safeBytes = out_.size();
    fit_->safeLists = safeLists_;
    fit_->safeLeft = fit_->left;
  }

  void tabs(std::size_t n) { out_.append(n, '\t'); }

  void open(const json::Value& list, std::size_t depth) {
    tabs(depth);
    out_ += kListOpen;
    Frame frame{&list, depth, order_.size(), 0, 0};
    if (list.IsObject()) {
      frame.count = list.members.size();
      for (std::size_t i = 0; i < frame.count; ++i) {
        order_.push_back({rankOf(list.members[i].first), static_cast<std::uint32_t>(i)});
      }
      // Stable: keys of equal rank, the unranked ones above all, keep their input order.
      std::stable_sort(order_.begin() + static_cast<std::ptrdiff_t>(frame.orderBegin), order_.end(),
                       [](const Slot& a, const Slot& b) { return a.rank < b.rank; });
    } else if (list.IsArray()) {
      frame.count = list.items.size();
    }
    stack_.push_back(frame);
  }

  void close() {
    const Frame done = stack_.back();
    stack_.pop_back();
    order_.resize(done.orderBegin);
    const std::size_t before = out_.size();
    tabs(done.depth);
    out_ += kListClose;
    if (!stack_.empty()) {
      out_ += '\n';
      tabs(stack_.back().depth);
      out_ += kNestedItemClose;
    }
    if (fit_ != nullptr) fit_->used += out_.size() - before;  // tabs and ASCII markup only
  }

  void writeMemberHead(std::string_view key, std::size_t depth) {
    tabs(depth);
    out_ += kHeadStart;
    detail::appendEscapedHTML(out_, key);
    out_ += kHeadMiddle;
    detail::appendEscapedHTML(out_, key);
    out_ += kHeadEnd;
  }

  // The rest of an item: after the member head in an object, the whole item in an array.
  void writeValue(const json::Value& v, std::size_t depth, bool inObject) {
    if (v.IsObject() || v.IsArray()) {
      if (inObject) {
        out_ += '\n';
      } else {
        tabs(depth);
        out_ += kItemOpen;
        out_ += '\n';
      }
      open(v, depth + 2);  // closed, with its item, when its last entry is written
      if (fit_ != nullptr) markSafe();
      return;
    }
    if (inObject) {
      out_ += ' ';
    } else {
      tabs(depth);
      out_ += kItemOpen;
    }
    if (v.IsString()) {
      // The fitting check has decided the text's form already.
      detail::appendText(out_, v.text, fit_ != nullptr ? form_ : detail::textForm(v.text));
    } else if (v.IsNumber()) {
      detail::appendNumber(out_, v.number);
    } else {
      out_ += kInvalid;
    }
    out_ += kItemClose;
    if (fit_ != nullptr) markSafe();
  }

  std::string& out_;
  Fit* fit_;
  PageSink* sink_;
  std::vector<Frame> stack_;
  std::vector<Slot> order_;  // member order of every open object, innermost last
  detail::TextForm form_ = detail::TextForm::Plain;
  std::string number_;
  bool pendingSafe_ = false;
  std::size_t safeLists_ = 1;
};

void appendList(std::string& out, const json::Value& list, std::size_t depth) {
  (void)ListWriter(out, nullptr).write(list, depth);  // nothing to fail without a sink
}

std::string renderList(const json::Value& list, int depth) {
  const std::size_t d = depth > 0 ? static_cast<std::size_t>(depth) : 0;
  std::string out;
  out.reserve(estimateListSize(list, d));
  appendList(out, list, d);
  return out;
}

constexpr std::string_view kInnerTail = "\n</div>";
constexpr std::string_view kFragmentTail = "\n</details>";

void appendFragmentHead(std::string& out, std::string_view pageTitle) {
  out += "<details>\n<summary>";
  out += pageTitle;
  out += "</summary>\n";
}

constexpr std::string_view kPageTail = "\n</body>\n</html>\n";

void appendPageHead(std::string& out, std::string_view pageTitle) {
  out += "<html>\n<head>\n<title>";
  out += pageTitle;
  out += "</title>\n<style>\n\t#";
  out += evalRootId;
  out += kStyleRest;
  out += "\n</head>\n<body>\n";
}

// Collects a streamed page in memory, for the callers that want it as one text.
struct StringSink : PageSink {
  Status Write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

// Replaces `secret` in every key and text of the tree; numbers, booleans and the shape stay.
void redactTexts(json::Value& root, std::string_view secret) {
  const auto redact = [secret](std::string& text) {
    if (text.find(secret) != std::string::npos) text = RedactSecret(std::move(text), secret);
  };
  std::vector<json::Value*> pending{&root};
  while (!pending.empty()) {
    json::Value* v = pending.back();
    pending.pop_back();
    if (v->IsString()) redact(v->text);
    for (json::Member& m : v->members) {
      redact(m.first);
      pending.push_back(&m.second);
    }
    for (json::Value& item : v->items) pending.push_back(&item);
  }
}

void appendInnerHead(std::string& out, std::string_view pageTitle) {
  out += "<div id=\"";
  out += evalRootId;
  out += "\">\n<h1>";
  out += pageTitle;
  out += "</h1>\n";
}

// The root element with the heading and the list, shared by page and fragment; it ends
// without a newline.
void htmlOutputInnerBody(std::string& out, std::string_view pageTitle,
                         const json::Value& jsonData) {
  appendInnerHead(out, pageTitle);
  appendList(out, jsonData, 0);
  out += kInnerTail;
}

std::string titleOf(std::string_view experimentName) {
  std::string pageTitle(kTitlePrefix);
  detail::appendEscapedHTML(pageTitle, experimentName);
  return pageTitle;
}

// The summary tree: an object, or null for a summary with nothing in it (the empty list).
Result<json::Value> decodeSummary(std::string_view jsonInput) {
  Result<json::Value> decoded = json::Parse(jsonInput);
  if (!decoded) return decoded;
  if (!decoded->IsObject() && !decoded->IsNull()) {
    return Fail(std::string("summary must be a JSON object or null, not ") +
                json::KindName(decoded->kind));
  }
  return decoded;
}

}  // namespace

std::string traverseData(const json::Value& data, int depth) {
  static const json::Value kEmpty;
  return renderList(data.IsObject() ? data : kEmpty, depth);
}

std::string traverseArray(const json::Value& data, int depth) {
  static const json::Value kEmpty;
  return renderList(data.IsArray() ? data : kEmpty, depth);
}

Result<json::Value> DecodeSummary(std::string_view jsonInput, std::string_view secret) {
  Result<json::Value> decoded = decodeSummary(jsonInput);
  if (decoded && !secret.empty()) redactTexts(*decoded, secret);
  return decoded;
}

Status WritePage(const json::Value& summary, std::string_view experimentName, PageSink& sink) {
  const std::string pageTitle = titleOf(experimentName);
  std::string out;
  out.reserve(kFlushBytes + 4096);
  appendPageHead(out, pageTitle);
  appendInnerHead(out, pageTitle);
  if (Status written = ListWriter(out, nullptr, &sink).write(summary, 0); !written) {
    return written;
  }
  out += kInnerTail;
  out += kPageTail;
  return sink.Write(out);
}

std::string FitFragment(const json::Value& summary, std::string_view experimentName,
                        FragmentBudget budget) {
  const std::string pageTitle = titleOf(experimentName);
  std::string out;
  appendFragmentHead(out, pageTitle);
  appendInnerHead(out, pageTitle);
  Fit fit{budget.codePoints, CodePointCount(out), kInnerTail.size() + kFragmentTail.size(),
          countItems(summary)};
  (void)ListWriter(out, &fit).write(summary, 0);  // in memory: nothing can fail
  out += kInnerTail;
  out += kFragmentTail;
  return out;
}

Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      bool prepOutputForGithub) {
  Result<json::Value> decoded = decodeSummary(jsonInput);
  if (!decoded) return Fail(std::move(decoded.error()));
  const json::Value& jsonData = *decoded;
  if (!prepOutputForGithub) {
    StringSink page;
    (void)WritePage(jsonData, experimentName, page);
    return std::move(page.text);
  }

  const std::string pageTitle = titleOf(experimentName);
  std::string out;
  out.reserve(estimateListSize(jsonData, 0) + 2 * pageTitle.size() + 256);
  appendFragmentHead(out, pageTitle);
  htmlOutputInnerBody(out, pageTitle, jsonData);
  out += kFragmentTail;
  return out;
}

Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      FragmentBudget budget) {
  Result<json::Value> decoded = decodeSummary(jsonInput);
  if (!decoded) return Fail(std::move(decoded.error()));
  return FitFragment(*decoded, experimentName, budget);
}

}  // namespace tallyvane::report
