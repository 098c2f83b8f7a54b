// The summary documents: the frames around the list (page, fragment, root element and title)
// and the entry points that decode and render (those of report/testing.h too). Pure
// functions; no shared data.
#include "report/report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/report_internal.h"
#include "report/testing.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

using Kind = SummaryTree::Kind;

constexpr std::string_view kEvalRootId = "tvx-eval-root";
constexpr std::string_view kTitlePrefix = "Braintrust Experiment Results: ";
constexpr std::string_view kStyleRest =
    " {\n\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
    "\t\tcolor: #161616 /* n900 */\n\t}\n\t.key {\n\t\tfont-weight: bold;\n\t\t\n\t}\n</style>";

// A list of a JSON tree: `depth` tabs before it, and the empty list for a value of another
// kind than `kind`.
std::string renderList(const json::Value& data, json::Value::Kind kind, int depth) {
  static const json::Value kEmpty;
  const SummaryTree tree = SummaryTree::FromValue(data.kind == kind ? data : kEmpty);
  const std::size_t d = depth > 0 ? static_cast<std::size_t>(depth) : 0;
  std::string out;
  out.reserve(detail::estimateListSize(tree, d));
  (void)detail::appendList(tree, d, out, nullptr, nullptr);
  return out;
}

constexpr std::string_view kInnerTail = "\n</div>";
constexpr std::string_view kFragmentTail = "\n</details>";
constexpr std::string_view kPageTail = "\n</body>\n</html>\n";

void appendPageHead(std::string& out, std::string_view pageTitle) {
  out += "<html>\n<head>\n<title>";
  out += pageTitle;
  out += "</title>\n<style>\n\t#";
  out += kEvalRootId;
  out += kStyleRest;
  out += "\n</head>\n<body>\n";
}

void appendFragmentHead(std::string& out, std::string_view pageTitle) {
  out += "<details>\n<summary>";
  out += pageTitle;
  out += "</summary>\n";
}

// The start of the root element and its heading; the list and kInnerTail complete it.
void appendInnerHead(std::string& out, std::string_view pageTitle) {
  out += "<div id=\"";
  out += kEvalRootId;
  out += "\">\n<h1>";
  out += pageTitle;
  out += "</h1>\n";
}

// A page's size limit as its note spells it: "256 MiB", "300 KiB" or "1000 bytes".
std::string describeLimit(std::size_t bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Collects a streamed page in memory, for the callers that want it as one text.
struct StringSink : PageSink {
  Status Write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

std::string titleOf(std::string_view experimentName,
                    detail::Escaping escaping = detail::Escaping::Html) {
  std::string pageTitle(kTitlePrefix);
  detail::appendEscapedHTML(pageTitle, experimentName, escaping);
  return pageTitle;
}

// The experiment's name as a comment shows it: past kMaxCommentName code points, the first
// ones and "…", so a long name cannot crowd the summary out of the comment (it stands there
// twice). Invalid UTF-8 bytes count one each, as CodePointCount counts them.
constexpr std::size_t kMaxCommentName = 1000;

std::string_view commentName(std::string_view name, std::string& shortened) {
  if (name.size() <= kMaxCommentName || CodePointCount(name) <= kMaxCommentName) return name;
  shortened.assign(name.substr(0, CodePointPrefix(name, kMaxCommentName - 1)));
  shortened += "\u2026";
  return shortened;
}

// The document's tree: an object, or null for a summary with nothing in it (the empty list).
Result<SummaryTree> checkRoot(Result<SummaryTree> decoded) {
  if (!decoded) return decoded;
  const Kind kind = decoded->Root().kind;
  if (kind != Kind::Object && kind != Kind::Null) {
    const json::Value::Kind names[] = {json::Value::Kind::Null,   json::Value::Kind::Bool,
                                       json::Value::Kind::Number, json::Value::Kind::String,
                                       json::Value::Kind::Array,  json::Value::Kind::Object};
    return Fail(std::string("summary must be a JSON object or null, not ") +
                json::KindName(names[static_cast<int>(kind)]));
  }
  return decoded;
}

Result<SummaryTree> decodeSummary(std::string_view jsonInput) {
  return checkRoot(summary::DecodeTree(jsonInput));
}

// The fragment, with the list fitted to `budget` when there is one. Without one the whole
// fragment is sized from the tree first, so it is allocated once. A forge renders it as
// Markdown, so no text in it may hold a line break of its own.
std::string writeFragment(const SummaryTree& summary, std::string_view experimentName,
                          const FragmentBudget* budget) {
  constexpr detail::Escaping kMarkdown = detail::Escaping::Markdown;
  std::string shortened;
  const std::string pageTitle = titleOf(commentName(experimentName, shortened), kMarkdown);
  std::string out;
  if (budget == nullptr)
    out.reserve(detail::estimateListSize(summary, 0) + 256 + 2 * pageTitle.size());
  appendFragmentHead(out, pageTitle);
  appendInnerHead(out, pageTitle);
  std::optional<detail::ListBudget> room;
  const std::string cutLimitText =
      budget != nullptr && budget->pageCut ? describeLimit(kPageLimit) : std::string();
  if (budget != nullptr) {
    room.emplace(budget->codePoints, kInnerTail.size() + kFragmentTail.size(), std::string_view(),
                 cutLimitText);
  }
  // In memory: nothing can fail.
  (void)detail::appendList(summary, 0, out, room ? &*room : nullptr, nullptr, kMarkdown);
  out += kInnerTail;
  out += kFragmentTail;
  return out;
}

}  // namespace

std::string traverseData(const json::Value& data, int depth) {
  return renderList(data, json::Value::Kind::Object, depth);
}

std::string traverseArray(const json::Value& data, int depth) {
  return renderList(data, json::Value::Kind::Array, depth);
}

Result<SummaryTree> DecodeSummary(std::string_view jsonInput,
                                  std::span<const std::string> secrets) {
  Result<SummaryTree> decoded = decodeSummary(jsonInput);
  if (!decoded) return decoded;
  decoded->Redact(secrets);
  return decoded;
}

Result<SummaryTree> DecodeOwnedSummary(std::string jsonInput,
                                       std::span<const std::string> secrets) {
  Result<SummaryTree> decoded = checkRoot(summary::DecodeOwnedTree(std::move(jsonInput)));
  if (!decoded) return decoded;
  decoded->Redact(secrets);
  return decoded;
}

Result<SummaryTree> DecodeSummary(std::string_view jsonInput, std::string_view secret) {
  const std::string one[] = {std::string(secret)};
  return DecodeSummary(jsonInput, one);
}

Status WritePage(const SummaryTree& summary, std::string_view experimentName, PageSink& sink,
                 std::size_t limit) {
  return detail::writePage(summary, experimentName, {}, sink, limit);
}

Status WritePage(const SummaryTree& summary, std::string_view experimentName,
                 const gate::Verdict& verdict, PageSink& sink) {
  return detail::writePage(summary, experimentName, VerdictLine(verdict) + "\n", sink);
}

Status detail::writePage(const SummaryTree& summary, std::string_view experimentName,
                         std::string_view afterHeading, PageSink& sink, std::size_t limit) {
  const std::string pageTitle = titleOf(experimentName);
  std::string out;
  out.reserve(detail::kFlushBytes + 4096);
  appendPageHead(out, pageTitle);
  appendInnerHead(out, pageTitle);
  out += afterHeading;
  const std::string limitText = describeLimit(limit);
  const detail::ListBudget room{limit, kInnerTail.size() + kPageTail.size(), limitText};
  if (Status written = detail::appendList(summary, 0, out, &room, &sink); !written) {
    return written;
  }
  out += kInnerTail;
  out += kPageTail;
  return sink.Write(out);
}

std::string FitFragment(const SummaryTree& summary, std::string_view experimentName,
                        FragmentBudget budget) {
  return writeFragment(summary, experimentName, &budget);
}

Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      bool prepOutputForGithub) {
  Result<SummaryTree> decoded = decodeSummary(jsonInput);
  if (!decoded) return Fail(std::move(decoded.error()));
  if (prepOutputForGithub) return writeFragment(*decoded, experimentName, nullptr);
  StringSink page;
  page.text.reserve(detail::estimateListSize(*decoded, 0) + 1024 + 3 * experimentName.size());
  (void)WritePage(*decoded, experimentName, page);
  return std::move(page.text);
}

Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      FragmentBudget budget) {
  Result<SummaryTree> decoded = decodeSummary(jsonInput);
  if (!decoded) return Fail(std::move(decoded.error()));
  return FitFragment(*decoded, experimentName, budget);
}

}  // namespace tallyvane::report
