// Percent texts by decimal arithmetic on the shortest digits: the point moves two places and
// the digits round at the second decimal, carrying by hand.
#include "summary/percent.h"

#include <cmath>
#include <string_view>

#include "summary/number.h"

namespace tallyvane::summary {
namespace {

struct Hundredths {
  bool negative = false;
  std::string digits;  // the magnitude times 100 in hundredths: at least three digits
};

// `value` times 100 rounded to hundredths, half away from zero, as decimal digits.
Hundredths scaled(double value) {
  const std::string text = FormatNumber(value);  // never an exponent
  std::string_view rest = text;
  Hundredths out;
  if (rest.starts_with('-')) {
    out.negative = true;
    rest.remove_prefix(1);
  }
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  // Hundredths of a percent are the fraction's first four digits.
  out.digits = std::string(whole);
  for (std::size_t i = 0; i < 4; ++i) out.digits += i < fraction.size() ? fraction[i] : '0';
  const bool up = fraction.size() > 4 && fraction[4] >= '5';
  if (up) {
    std::size_t i = out.digits.size();
    while (i > 0 && out.digits[i - 1] == '9') out.digits[--i] = '0';
    if (i == 0) {
      out.digits.insert(out.digits.begin(), '1');
    } else {
      ++out.digits[i - 1];
    }
  }
  const std::size_t first = out.digits.find_first_not_of('0');
  const std::size_t keep = first == std::string::npos ? out.digits.size() : first;
  out.digits.erase(0, std::min(keep, out.digits.size() - 3));
  if (first == std::string::npos) out.negative = false;  // rounds to zero: no sign
  return out;
}

std::string withPoint(const Hundredths& h) {
  const std::size_t cut = h.digits.size() - 2;
  return h.digits.substr(0, cut) + "." + h.digits.substr(cut);
}

}  // namespace

std::string FormatPercent(std::optional<double> share) {
  if (!share || !std::isfinite(*share)) return {};
  const Hundredths h = scaled(*share);
  return (h.negative ? "-" : "") + withPoint(h) + "%";
}

std::string FormatPointChange(std::optional<double> change) {
  if (!change || !std::isfinite(*change)) return {};
  const Hundredths h = scaled(*change);
  const bool zero = h.digits.find_first_not_of('0') == std::string::npos;
  return (zero ? "" : h.negative ? "-" : "+") + withPoint(h) + " pp";
}

}  // namespace tallyvane::summary
