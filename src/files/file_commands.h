#pragma once

#include <QString>
#include <functional>

namespace kx {

class Normal_Module;
class Dialogs;
class SerialComponent;

// New, Open, Save and Save As of the File menu: which file is the working
// capture, whether it counts as saved, and the window caption.
class FileCommands {
public:
    using CaptionSetter = std::function<void(const QString &)>;
    FileCommands(Normal_Module &module, Dialogs &dialogs, const SerialComponent &com,
                 CaptionSetter setCaption);

    void New();
    void Open();
    void Save();
    void SaveAs();

private:
    Normal_Module &m_module;
    Dialogs &m_dialogs;
    const SerialComponent &m_com;
    CaptionSetter m_setCaption;
};

} // namespace kx
