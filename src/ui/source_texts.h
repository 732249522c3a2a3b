#pragma once

#include "core/capture_session.h"

#include <QString>

namespace kx {

// What the capture sources of the analyzer window say. Their refusals are
// the capture session's.
namespace sourceTexts {
inline const QString kImportItem = QStringLiteral("导入…");
inline const QString kImportTitle = QStringLiteral("导入逻辑分析仪文件");
inline const QString kImportFilter =
    QStringLiteral("sigrok会话或VCD文件 (*.sr;*.vcd)|*.sr;*.vcd|sigrok会话 (*.sr)|*.sr|VCD文件 (*.vcd)|*.vcd");
inline const QString &kImportRefused = sessionTexts::kImportRefused;
inline const QString kLiveTitle = QStringLiteral("逻辑分析仪采集");
inline const QString &kLiveRefused = sessionTexts::kLiveRefused;
inline const QString &kLiveRunning = sessionTexts::kLiveRunning;
inline const QString &kPortRefused = sessionTexts::kPortRefused;
} // namespace sourceTexts

} // namespace kx
