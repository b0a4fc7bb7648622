/*
 * Converts between doubles and edit text without the process locale: reading uses strtod_l with a
 * "C" locale object, writing uses std::to_chars, which ignores locales.
 */
#include "ui/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <QByteArray>

namespace plenmark::ui {

namespace {

constexpr int kReadLength = 19;

locale_t CLocale()
{
    static const locale_t locale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

double ReadNumber(const QString& text)
{
    const QByteArray bytes = text.left(kReadLength).toUtf8();
    return ::strtod_l(bytes.constData(), nullptr, CLocale());
}

QString FormatNumber(double value)
{
    // The largest double has 309 digits before the point; sign, point and two decimals make 313
    // characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

QString FormatInitialNumber(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    // 50 comes out as "50" and gets ".0"; 1e+30, nan and inf stay as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace plenmark::ui
