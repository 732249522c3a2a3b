#include "idcode_text.h"

#include "analyzer/idcode.h"
#include "analyzer/scan_lines.h"

#include <string>

namespace kx::view {

QString idcodeText(std::uint32_t idcode)
{
    // The same words as the analyzer's log: maker, part, version.
    std::string text;
    kx::analyzer::appendIdcodeText(text, kx::analyzer::decodeIdcode(idcode));
    return QStringLiteral("IDCODE %1 ")
               .arg(QString::number(idcode, 16).toUpper().rightJustified(8, QLatin1Char('0'))) +
           QString::fromStdString(text);
}

} // namespace kx::view
