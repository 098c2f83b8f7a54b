// The summary document: the decoded summary tree as nested HTML lists, wrapped as a page or
// a pull-request fragment. Pure functions; the only shared data is a constant table.
#include "report/report.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Writes nested lists into one buffer with an explicit stack of open lists, so neither the
// call stack nor copying grows with the depth of the tree.
class ListWriter {
 public:
  explicit ListWriter(std::string& out) : out_(out) {}

  // `list` is an object or an array; any other value is written as the empty list.
  void write(const json::Value& list, std::size_t depth) {
    open(list, depth);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.count) {
        close();
        continue;
      }
      const std::size_t index = top.next++;
      const std::size_t d = top.depth;
      if (top.list->IsObject()) {
        const json::Member& member = top.list->members[order_[top.orderBegin + index].index];
        writeMemberHead(member.first, d);
        writeValue(member.second, d, /*inObject=*/true);
      } else {
        writeValue(top.list->items[index], d, /*inObject=*/false);
      }
    }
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
    tabs(done.depth);
    out_ += kListClose;
    if (stack_.empty()) return;
    out_ += '\n';
    tabs(stack_.back().depth);
    out_ += kNestedItemClose;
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
      return;
    }
    if (inObject) {
      out_ += ' ';
    } else {
      tabs(depth);
      out_ += kItemOpen;
    }
    if (v.IsString()) {
      detail::appendWrappedLinks(out_, v.text);
    } else if (v.IsNumber()) {
      detail::appendNumber(out_, v.number);
    } else {
      out_ += kInvalid;
    }
    out_ += kItemClose;
  }

  std::string& out_;
  std::vector<Frame> stack_;
  std::vector<Slot> order_;  // member order of every open object, innermost last
};

void appendList(std::string& out, const json::Value& list, std::size_t depth) {
  ListWriter(out).write(list, depth);
}

std::string renderList(const json::Value& list, int depth) {
  const std::size_t d = depth > 0 ? static_cast<std::size_t>(depth) : 0;
  std::string out;
  out.reserve(estimateListSize(list, d));
  appendList(out, list, d);
  return out;
}

// The root element with the heading and the list, shared by page and fragment; it ends
// without a newline.
void htmlOutputInnerBody(std::string& out, std::string_view pageTitle,
                         const json::Value& jsonData) {
  out += "<div id=\"";
  out += evalRootId;
  out += "\">\n<h1>";
  out += pageTitle;
  out += "</h1>\n";
  appendList(out, jsonData, 0);
  out += "\n</div>";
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

Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      bool prepOutputForGithub) {
  Result<json::Value> decoded = json::Parse(jsonInput);
  if (!decoded) return Fail(std::move(decoded.error()));
  const json::Value& jsonData = *decoded;
  // null stands for a summary with nothing in it: the empty list.
  if (!jsonData.IsObject() && !jsonData.IsNull()) {
    return Fail(std::string("summary must be a JSON object or null, not ") +
                json::KindName(jsonData.kind));
  }

  std::string pageTitle(kTitlePrefix);
  detail::appendEscapedHTML(pageTitle, experimentName);

  std::string out;
  out.reserve(estimateListSize(jsonData, 0) + 2 * pageTitle.size() + kStyleRest.size() + 256);
  if (prepOutputForGithub) {
    out += "<details>\n<summary>";
    out += pageTitle;
    out += "</summary>\n";
  } else {
    out += "<html>\n<head>\n<title>";
    out += pageTitle;
    out += "</title>\n<style>\n\t#";
    out += evalRootId;
    out += kStyleRest;
    out += "\n</head>\n<body>\n";
  }

  htmlOutputInnerBody(out, pageTitle, jsonData);
  out += prepOutputForGithub ? "\n</details>" : "\n</body>\n</html>\n";
  return out;
}

}  // namespace tallyvane::report
