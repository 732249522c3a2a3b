#pragma once

#include "core/app_settings.h"
#include "core/working_capture.h"
#include "core/status_panels.h"
#include "gui/hints.h"
#include "wave/wave_viewer.h"

#include <QGroupBox>
#include <QMap>
#include <QTemporaryDir>

namespace kxbench {

class PanelTexts : public kx::StatusPanels {
public:
    void setPanelText(int panel, const QString &text) override { texts[panel] = text; }
    QString panelText(int panel) const override { return texts.value(panel); }
    QMap<int, QString> texts;
};

// The viewer in a shown frame of Frame1's size, drawing from a capture of
// `samples` samples (a sparse file, varied bytes at both ends), scrolled to
// its end when `atEnd`.
struct ViewerHost {
    ViewerHost(qint64 samples, bool atEnd);

    QTemporaryDir tmp;
    kx::AppSettings settings;
    kx::WorkingCapture capture;
    PanelTexts status;
    kx::HintHub hints{status};
    QGroupBox frame;
    kx::WaveViewer viewer{&frame, settings, capture, status, hints};

    // One tick as the timer runs it, and the repaint it asks for.
    void tickAndPaint();
};

// Starts the offscreen platform unless another one was asked for.
void useOffscreenByDefault();

} // namespace kxbench
