#pragma once

class QCoreApplication;

namespace kx {

// Qt's own Simplified Chinese texts (Debian: qt6-translations-l10n), so that
// the standard dialogs and buttons speak the window's language (是 / 否 /
// 取消, 文件名 …) whatever the desktop's locale. False when they are not
// installed; the dialogs then stay in English.
bool loadQtTranslations(QCoreApplication &app);

} // namespace kx
