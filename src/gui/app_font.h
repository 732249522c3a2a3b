#pragma once

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace kx {

// The window's layout gives every label 90 twips per character and 180 twips
// of height (6 x 12 pixels at 96 DPI); Qt's default font on Debian is a
// little too large for those cells. This picks a CJK-capable sans serif at
// 12 pixels so that Chinese and Latin captions fit and render with real glyphs.
void applyLayoutFont();

// The family chosen, for tests and the About box.
const char *layoutFontFamily();

// Characters of the window's Chinese texts, one of each kind of stroke set
// the captions use; a font that has them all shows the window readably.
extern const QString kCjkSampleText;

// The first of families that has a glyph for every character of text, or
// empty. A family that is not installed never counts, even when fontconfig
// would stand another font in for it.
QString familyCovering(const QStringList &families, const QString &text);

// Empty when an installed font shows the window's Chinese texts; otherwise
// the message to show once at start, naming the package to install. It is
// in English as well, since its Chinese would be boxes too.
QString missingCjkFontMessage(
    const QStringList &families = QFontDatabase::families(QFontDatabase::SimplifiedChinese));

} // namespace kx
