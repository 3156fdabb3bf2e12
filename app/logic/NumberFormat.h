// Numbers as the window shows them: the picture formats "#,##0.00", "#,##0" and "0.00" and the
// fixed-point form with a bounded number of significant digits, with the separators of the
// user's locale.
#pragma once

#include <string>

namespace morvik::app {

// What the locale says about writing numbers. `grouping` is read as the C library reads it:
// each character the size of one group counted from the decimal point, the last one repeating,
// CHAR_MAX ending the grouping; empty means no grouping (the "C" locale).
struct NumberSeparators {
  std::string decimalPoint = ".";
  std::string thousands;
  std::string grouping;
};

// The separators of the current C locale (LC_NUMERIC, as setlocale left it). Asked afresh on
// each call, so a locale set after start is followed.
NumberSeparators LocaleSeparators();

// "#,##0" (decimals 0) and "#,##0.00" (decimals 2): digits grouped by the locale. Halves are
// rounded away from zero, as the program has always shown them (0.125 is "0.13").
std::string FormatGrouped(double value, int decimals, const NumberSeparators& separators = LocaleSeparators());

// "0.00" and the like: no grouping, the locale's decimal point.
std::string FormatPlain(double value, int decimals, const NumberSeparators& separators = LocaleSeparators());

// Fixed-point notation with `decimals` decimals, but never more than `precision` significant
// digits (the digits past them are rounded off and shown as zeros). A value whose whole part
// has more than `precision` digits is shown in scientific form, "d.ddddddddE+dd".
std::string FormatFixed(double value, int precision, int decimals,
                        const NumberSeparators& separators = LocaleSeparators());

}  // namespace morvik::app
