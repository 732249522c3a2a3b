#include "idcode_text.h"

namespace kx::view {

QString idcodeText(std::uint32_t idcode)
{
    return QStringLiteral("IDCODE %1").arg(QString::number(idcode, 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

} // namespace kx::view
