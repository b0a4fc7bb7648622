#pragma once

#include <QString>

namespace plenmark::ui {

// The number in an edit's text: its first 19 characters read as the C library's atof reads them in the
// "C" locale (leading blanks, the longest numeric prefix, 0 when there is none). Independent of the
// user's locale, so that "0.05" is 0.05 everywhere.
double ReadNumber(const QString& text);

// value as "%.2f" writes it in the "C" locale: "0.17", "-0.00", "nan".
QString FormatNumber(double value);

// value as a field shows it before the user types: the shortest text that reads back as value, with at
// least one decimal ("50.0", "0.05").
QString FormatInitialNumber(double value);

} // namespace plenmark::ui
