// The port-settings text, on any text: never a crash; what it takes is a
// listed baud rate, no parity, 5 to 8 data bits and 1 or 2 stop bits, and it
// reads its own plain form back the same.

#include "fuzz_check.h"

#include "link/line_settings.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<kx::LineSettings> s = kx::parseLineSettings(text);
    if (!s)
        return 0;
    KX_FUZZ_CHECK(kx::baudRateList().contains(QString::number(s->baud)));
    KX_FUZZ_CHECK(s->dataBits >= 5 && s->dataBits <= 8);
    KX_FUZZ_CHECK(s->stopBits == 1 || s->stopBits == 2);
    KX_FUZZ_CHECK(text.count(u',') == 3);
    const QString plain = QStringLiteral("%1,n,%2,%3").arg(s->baud).arg(s->dataBits).arg(s->stopBits);
    const std::optional<kx::LineSettings> again = kx::parseLineSettings(plain);
    KX_FUZZ_CHECK(again && again->baud == s->baud && again->dataBits == s->dataBits &&
                  again->stopBits == s->stopBits);
    return 0;
}
