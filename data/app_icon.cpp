#include "app_icon.h"

#include <QImageReader>

// The resources sit in a static library: naming them here keeps the linker
// from dropping them.
static void initIconResources()
{
    Q_INIT_RESOURCE(kestrix);
}

namespace kx {

QIcon appIcon()
{
    initIconResources();
    // Qt's SVG support is an optional package; the PNG serves without it.
    if (QImageReader::supportedImageFormats().contains("svg"))
        return QIcon(QStringLiteral(":/kestrix/kestrix.svg"));
    return QIcon(QStringLiteral(":/kestrix/kestrix-48.png"));
}

} // namespace kx
