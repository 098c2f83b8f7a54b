// How the summary's numbers read wherever they are written (page, comment, gate messages):
// the shortest decimal that reads back exactly, never with an exponent. Pure functions.
#pragma once

#include <string>

namespace tallyvane::summary {

// Appends `value` in that form; NaN as "NaN", infinities as "+Inf" and "-Inf".
void AppendNumber(std::string& out, double value);

// AppendNumber's text as a string of its own.
std::string FormatNumber(double value);

}  // namespace tallyvane::summary
