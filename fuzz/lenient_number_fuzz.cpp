// The lenient reading of a settings number, on any text: never a crash, and
// the value is the leading number rounded half to even, or nothing when that
// leaves the 16-bit range.

#include "fuzz_check.h"

#include "core/lenient_number.h"

#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The longest leading number, read by a scan of its own: blanks, a sign,
// digits with at most one point, and an exponent only when digits follow it.
double referenceNumber(const std::string &s)
{
    std::size_t i = s.find_first_not_of(" \t\r\n");
    if (i == std::string::npos)
        return 0;
    const std::size_t start = i;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    const std::size_t intStart = i;
    i = std::min(s.size(), s.find_first_not_of("0123456789", i));
    std::size_t digits = i - intStart;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        i = std::min(s.size(), s.find_first_not_of("0123456789", i));
        digits += i - fracStart;
    }
    if (digits == 0)
        return 0;
    std::size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        const std::size_t expEnd = std::min(s.size(), s.find_first_not_of("0123456789", j));
        if (expEnd > j)
            end = expEnd;
    }
    return std::strtod(s.substr(start, end - start).c_str(), nullptr);
}

void check(const QString &text)
{
    const double value = kx::leadingNumber(text);
    const std::optional<qint16> n = kx::lenientInt16(text);
    // Only ASCII can start a number; the rest of the text is never looked at.
    const std::string ascii = text.toLatin1().toStdString();
    if (text.toLatin1() == text.toUtf8()) {
        const double ref = referenceNumber(ascii);
        KX_FUZZ_CHECK(value == ref || (std::isnan(value) && std::isnan(ref)));
    }
    if (!n) {
        KX_FUZZ_CHECK(!std::isfinite(value) || std::nearbyint(value) < -32768.0 ||
                      std::nearbyint(value) > 32767.0);
        return;
    }
    KX_FUZZ_CHECK(std::fabs(double(*n) - value) <= 0.5);
    // A half goes to the even neighbour.
    if (std::fabs(double(*n) - value) == 0.5)
        KX_FUZZ_CHECK(*n % 2 == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    check(QString::fromUtf8(bytes));
    check(QString::fromLatin1(bytes));
    return 0;
}
