// The report rendering's fuzz targets (summary document, link wrapping), shared by the
// libFuzzer harnesses and the replay test of the kept inputs. Each returns the first broken
// invariant, or the empty text when all hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// The harness input: the summary text, or, when the input begins with a NUL byte, the
// experiment name up to the next NUL and the summary text after it. So plain JSON files
// serve as seeds as they are.
std::string CheckDocumentInput(std::string_view input);

// Link wrapping: the text escaped, possibly inside one of the two link forms, and a link only
// for what the request-URI rules or the address reader accept.
std::string CheckLinks(std::string_view s);

namespace reportfuzz {

// Every "<" must open one of the tags the renderer writes, tags must nest, every "&" must
// start one of escapeHTML's references, and list lines must carry the indent of their depth.
// Input text can therefore never add markup of its own.
std::string checkMarkup(std::string_view html);

// The fitted form of the whole fragment `full`, read from its text alone: every place right
// after a scalar item or after the opening of a nested list is a possible cut; the longest
// cut text that fits wins. Texts are escaped, so every "<li", "</li>", "<ul>" and "</ul>" in
// the fragment is markup.
std::string referenceFit(std::string_view full, std::size_t budget);

}  // namespace reportfuzz

}  // namespace tallyvane::fuzz
