#pragma once

#include "core/status_panels.h"

#include <QVector>

class QLabel;
class QStatusBar;

namespace kx {

// Four text panels in a status bar: the first takes the width the others
// leave, the other three are 1440 twips wide.
class StatusBarPanels : public StatusPanels {
public:
    static constexpr int kPanelCount = 4;
    static constexpr int kFixedPanelTwips = 1440;

    explicit StatusBarPanels(QStatusBar *bar);
    void setPanelText(int panel, const QString &text) override;
    QString panelText(int panel) const override;

private:
    QVector<QLabel *> m_panels;
};

} // namespace kx
