#include "app/logic/NumberFormat.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

namespace morvik::app {

namespace {

// A non-negative number as decimal digits, rounded at a number of decimals.
struct Digits {
  bool negative = false;
  std::string whole;     // no leading zeros; "0" for a value below one
  std::string fraction;  // exactly the decimals asked for
};

// `value` printed with `decimals` decimals, in scientific form or not.
std::string Printed(bool scientific, int decimals, double value) {
  const auto print = [&](char* buffer, std::size_t size) {
    return scientific ? std::snprintf(buffer, size, "%.*E", decimals, value)
                      : std::snprintf(buffer, size, "%.*f", decimals, value);
  };
  const int size = print(nullptr, 0);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  print(text.data(), text.size());
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// Adds one to a string of decimal digits; "999" becomes "1000".
void Increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// The C library rounds an exact half to even; the picture formats the window's texts come
// from round it away from zero (0.125 shows as "0.13"). So the digits are printed well past
// the decimals asked for, where the library's rounding no longer matters, and cut here.
Digits Rounded(double value, int decimals) {
  Digits d;
  d.negative = std::signbit(value);
  const std::string text = Printed(false, decimals + 30, std::fabs(value));
  const std::size_t point = text.find('.');
  std::string digits = text.substr(0, point) + text.substr(point + 1, static_cast<std::size_t>(decimals));
  if (text[point + 1 + static_cast<std::size_t>(decimals)] >= '5') Increment(digits);
  const std::size_t wholeSize = digits.size() - static_cast<std::size_t>(decimals);
  d.whole = digits.substr(0, wholeSize);
  d.fraction = digits.substr(wholeSize);
  const std::size_t first = d.whole.find_first_not_of('0');
  d.whole = first == std::string::npos ? "0" : d.whole.substr(first);
  // A value that rounds to zero has no sign.
  if (d.whole == "0" && d.fraction.find_first_not_of('0') == std::string::npos) d.negative = false;
  return d;
}

std::string Grouped(std::string whole, const NumberSeparators& separators) {
  if (separators.thousands.empty() || separators.grouping.empty()) return whole;
  std::size_t end = whole.size();
  std::size_t rule = 0;
  int size = 0;
  for (;;) {
    if (rule < separators.grouping.size()) size = static_cast<unsigned char>(separators.grouping[rule++]);
    if (size <= 0 || size == CHAR_MAX || end <= static_cast<std::size_t>(size)) break;
    end -= static_cast<std::size_t>(size);
    whole.insert(end, separators.thousands);
  }
  return whole;
}

std::string Joined(const Digits& d, const std::string& whole, const NumberSeparators& separators) {
  std::string text = d.negative ? "-" : "";
  text += whole;
  if (!d.fraction.empty()) text += separators.decimalPoint + d.fraction;
  return text;
}

const char* NonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value > 0 ? "INF" : "-INF";
}

}  // namespace

NumberSeparators LocaleSeparators() {
  const lconv* conventions = std::localeconv();
  NumberSeparators separators;
  if (conventions->decimal_point != nullptr && *conventions->decimal_point != '\0') {
    separators.decimalPoint = conventions->decimal_point;
  }
  if (conventions->thousands_sep != nullptr) separators.thousands = conventions->thousands_sep;
  if (conventions->grouping != nullptr) separators.grouping = conventions->grouping;
  return separators;
}

std::string FormatGrouped(double value, int decimals, const NumberSeparators& separators) {
  if (!std::isfinite(value)) return NonFinite(value);
  const Digits d = Rounded(value, decimals);
  return Joined(d, Grouped(d.whole, separators), separators);
}

std::string FormatPlain(double value, int decimals, const NumberSeparators& separators) {
  if (!std::isfinite(value)) return NonFinite(value);
  const Digits d = Rounded(value, decimals);
  return Joined(d, d.whole, separators);
}

std::string FormatFixed(double value, int precision, int decimals, const NumberSeparators& separators) {
  if (!std::isfinite(value)) return NonFinite(value);
  Digits d = Rounded(value, decimals);
  const auto wholeDigits = [&d] { return d.whole == "0" ? 0 : static_cast<int>(d.whole.size()); };
  if (wholeDigits() > 0 && wholeDigits() + decimals > precision && wholeDigits() <= precision) {
    // Fewer decimals are significant; the rest is shown as zeros.
    const int significant = precision - wholeDigits();
    d = Rounded(value, significant);
    d.fraction.append(static_cast<std::size_t>(decimals - significant), '0');
  }
  if (wholeDigits() <= precision) return Joined(d, d.whole, separators);
  std::string text = Printed(true, precision - 1, value);
  const std::size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, separators.decimalPoint);
  return text;
}

}  // namespace morvik::app
