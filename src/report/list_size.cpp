// The size of a tree's root list without writing it: an estimate to allocate a document once,
// and a bound the written list can never pass, so a page far from its limit needs no fitting.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "report/links/links.h"
#include "report/report_internal.h"

namespace tallyvane::report::detail {
namespace {

using Node = SummaryTree::Node;
using Kind = SummaryTree::Kind;

// The longest writing of any number: AppendNumber spells every digit out, so a negative
// number below 1e-307 is "-0.", up to 323 zeros and up to 17 digits.
constexpr std::size_t kLongestNumber = 3 + 323 + 17;

// The root list's size with exact markup and indents. With `worst`, every byte of a key or a
// text counts as the longest reference escaping writes for it and every text as a link (its
// text twice in the longest frame), so the size can only be smaller; else texts count raw.
// Once the sum passes `room`, the walk stops and returns it: the rest cannot bring it back.
std::size_t listSize(const SummaryTree& tree, std::size_t depth, bool worst,
                     std::size_t room = SIZE_MAX) {
  constexpr std::uint32_t root = 0;
  std::size_t perByte = 1, framing = 0, number = 20;
  if (worst) {
    for (const auto& entity : kEntities) perByte = std::max(perByte, entity.reference.size());
    for (const auto& entity : kLineBreakEntities) {
      perByte = std::max(perByte, entity.reference.size());
    }
    for (const TextForm form : {TextForm::Link, TextForm::MailLink}) {
      const TextFrame f = textFrame(form);
      framing = std::max(framing, f.before.size() + f.middle.size() + f.after.size());
    }
    number = kLongestNumber;
  }
  const std::size_t textCopies = worst ? 2 : 1;
  std::size_t total = 0;
  std::vector<std::pair<std::uint32_t, std::size_t>> pending{{root, depth}};
  while (!pending.empty()) {
    const auto [list, d] = pending.back();
    pending.pop_back();
    total += d + kListOpen.size() + d + kListClose.size();
    if (!tree.At(list).IsContainer()) continue;
    const bool object = tree.At(list).kind == Kind::Object;
    tree.ForEachChild(list, [&](std::uint32_t c) {
      const Node& item = tree.At(c);
      total += d + (object ? kHeadStart.size() + 2 * perByte * tree.Key(item).size() +
                                 kHeadMiddle.size() + kHeadEnd.size()
                           : kItemOpen.size());
      if (item.IsContainer()) {
        total += 2 + d + kNestedItemClose.size();
        pending.emplace_back(c, d + 2);
      } else {
        const std::size_t leaf = item.kind == Kind::String
                                     ? framing + textCopies * perByte * item.size
                                 : item.kind == Kind::Number ? number
                                                             : kInvalid.size();
        total += (object ? 1 : 0) + leaf + kItemClose.size();
      }
    });
    if (total > room) break;
  }
  return total;
}

}  // namespace

std::size_t estimateListSize(const SummaryTree& tree, std::size_t depth) {
  return listSize(tree, depth, false);
}

std::size_t listSizeBound(const SummaryTree& tree, std::size_t depth, std::size_t room) {
  return listSize(tree, depth, true, room);
}

}  // namespace tallyvane::report::detail
