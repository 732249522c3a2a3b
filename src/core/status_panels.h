#pragma once

#include <QString>

namespace kx {

// The four text panels of the status bar, numbered from 1:
// 1 hints, 2 link messages, 3 the device the selected port is, 4 capture length.
class StatusPanels {
public:
    virtual ~StatusPanels() = default;
    virtual void setPanelText(int panel, const QString &text) = 0;
    virtual QString panelText(int panel) const = 0;
};

} // namespace kx
