/*
 * Reads numbers out of free text by scanning for the longest numeric prefix first and converting
 * only that piece, so trailing text is ignored; the 16-bit form builds on the same scan and adds
 * rounding and a range check.
 */
#include "lenient_number.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kx {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

} // namespace

double leadingNumber(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && isBlank(text[i]))
        ++i;
    const int start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    int digits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    int end = i;
    // An exponent counts only when digits follow it: "5e" is 5.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        int j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    // Only the scanned piece reaches strtod, which would take more by itself: "0x10" is cut to "0"
    // and gives 0, not 16.
    const std::string number = text.mid(start, end - start).toStdString();
    return std::strtod(number.c_str(), nullptr);
}

std::optional<qint16> lenientInt16(const QString &text)
{
    const double value = leadingNumber(text);
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::nearbyint(value); // default rounding: half to even
    // Checked after rounding, so 32767.5 becomes 32768 and is refused, while -32768.5 becomes
    // -32768 and fits.
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return static_cast<qint16>(rounded);
}

} // namespace kx
