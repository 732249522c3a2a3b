#pragma once

#include <QIcon>

namespace kx {

// The Kestrix icon for windows, from the resources: the scalable SVG where
// Qt's SVG image support is installed, the 48-pixel PNG otherwise.
QIcon appIcon();

} // namespace kx
