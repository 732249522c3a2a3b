#pragma once

#include <QString>

namespace kx {

class Dialogs;
class FileCommands;
class Link;

// What the capture sources of the analyzer window say.
namespace sourceTexts {
inline const QString kImportItem = QStringLiteral("导入…");
inline const QString kImportTitle = QStringLiteral("导入逻辑分析仪文件");
inline const QString kImportFilter =
    QStringLiteral("sigrok会话或VCD文件 (*.sr;*.vcd)|*.sr;*.vcd|sigrok会话 (*.sr)|*.sr|VCD文件 (*.vcd)|*.vcd");
inline const QString kImportRefused = QStringLiteral("导入文件时必须关闭串口！");
inline const QString kLiveTitle = QStringLiteral("逻辑分析仪采集");
inline const QString kLiveRefused = QStringLiteral("从逻辑分析仪采集时必须关闭串口！");
inline const QString kLiveRunning = QStringLiteral("逻辑分析仪正在采集，请先停止采集。");
inline const QString kPortRefused = QStringLiteral("逻辑分析仪正在采集，打开串口前请先停止采集！");
} // namespace sourceTexts

// Before a source puts a fresh capture in the working capture's place:
// refused with text while the serial port is open (its samples would go
// into the new capture), then the unsaved question File → New asks.
bool mayStartFreshCapture(Dialogs &dialogs, const Link &link, FileCommands &files, const QString &portRefusal,
                          const QString &title);

} // namespace kx
