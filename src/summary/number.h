// How the summary's numbers read wherever they are written (page, comment, gate messages):
// the shortest decimal that reads back exactly, never with an exponent. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::summary {

// Appends `value` in that form; NaN as "NaN", infinities as "+Inf" and "-Inf".
void AppendNumber(std::string& out, double value);

// AppendNumber's text as a string of its own.
std::string FormatNumber(double value);

// Whether `literal`, a JSON number literal, is already the text AppendNumber writes for the
// double it reads as, so a writer may copy it: no exponent, no needless zero, at most 15
// significant digits (which a double always gives back as they are) and at most 255 bytes.
// False for some literals that are in that form too (17 digits, say); never true for one
// that is not.
bool IsNumberText(std::string_view literal);

}  // namespace tallyvane::summary
