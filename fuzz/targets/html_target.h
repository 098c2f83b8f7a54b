// The summary document's fuzz target, shared by the html harness and the replay test of the
// kept inputs, and the document checks the other report targets reuse. Each returns the first
// broken invariant, or the empty text when all hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// The harness input: the summary text, or, when the input begins with a NUL byte, the
// experiment name up to the next NUL and the summary text after it. So plain JSON files
// serve as seeds as they are.
std::string CheckDocumentInput(std::string_view input);

// The table view of a summary that renders: its tables within each room given and free of
// anything Markdown would read, and its page the list's with the tables after the heading.
std::string CheckTableView(std::string_view json, std::string_view name);

namespace reportfuzz {

// The plain readings the report's oracles share: an ASCII letter, and the code point at s[i]
// with its length (length 1 with `ok` false for a byte that is not part of valid UTF-8,
// length 0 at the end).
bool isAlpha(unsigned char c);
struct Rune {
  char32_t cp = 0;
  std::size_t size = 0;
  bool ok = true;
};
Rune runeAt(std::string_view s, std::size_t i);

// Every "<" must open one of the tags the renderer writes, tags must nest, every "&" must
// start one of escapeHTML's references, and list lines must carry the indent of their depth.
// Input text can therefore never add markup of its own.
std::string checkMarkup(std::string_view html);

// The fitted form of the whole fragment `full`, read from its text alone: every place right
// after a scalar item or after the opening of a nested list is a possible cut; the longest
// cut text that fits wins. Texts are escaped, so every "<li", "</li>", "<ul>" and "</ul>" in
// the fragment is markup. With `pageCut` the note says the page holds the first part.
std::string referenceFit(std::string_view full, std::size_t budget, bool pageCut = false);

}  // namespace reportfuzz

}  // namespace tallyvane::fuzz
