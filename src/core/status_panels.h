#pragma once

#include <QString>

namespace kx {

// The four text panels of the status bar, numbered from 1.
constexpr int kHintPanel = 1;   // hints for the control under the mouse
constexpr int kLinkPanel = 2;   // link and capture-file messages
constexpr int kDevicePanel = 3; // the device the selected port stands for
constexpr int kLengthPanel = 4; // the capture's length
class StatusPanels {
public:
    virtual ~StatusPanels() = default;
    virtual void setPanelText(int panel, const QString &text) = 0;
    virtual QString panelText(int panel) const = 0;
};

} // namespace kx
