// A strict XML 1.0 well-formedness check for the fuzz oracles of documents this tool writes:
// the XML declaration, elements with attributes, character data and references; no comments,
// processing instructions, CDATA or DOCTYPE, which no output of ours has. Pure.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// The first place `xml` is not a well-formed document, or the empty text when it is one.
std::string CheckWellFormedXML(std::string_view xml);

}  // namespace tallyvane::fuzz
