#pragma once

namespace kx {

// The window's layout gives every label 90 twips per character and 180 twips
// of height (6 x 12 pixels at 96 DPI); Qt's default font on Debian is a
// little too large for those cells. This picks a CJK-capable sans serif at
// 12 pixels so that Chinese and Latin captions fit and render with real glyphs.
void applyLayoutFont();

// The family chosen, for tests and the About box.
const char *layoutFontFamily();

} // namespace kx
