#pragma once

#include <QString>

namespace kx {

// Message boxes and the file dialog, so that logic never pops a widget itself
// and tests can script the answers. All calls are modal: serial events and
// timers go on while they wait.
class Dialogs {
public:
    enum class Icon { Error, Question, Information, Warning };
    enum class Buttons { Ok, YesNoCancel };
    enum class Answer { Ok, Yes, No, Cancel };

    // FileRequest flags, numbered as the Windows dialog numbers them.
    static constexpr unsigned kFlagReadOnly = 0x1;        // the read-only box starts ticked
    static constexpr unsigned kFlagCreatePrompt = 0x2000; // a missing name is accepted after asking

    // What a file dialog is asked to show. fileName is the name filled in at
    // the start; filter is in the "text|pattern|text|pattern" form.
    struct FileRequest {
        QString title;
        QString filter;
        unsigned flags = 0;
        QString fileName;
    };
    // A chosen file: its full path and its name without the folder.
    struct FileChoice {
        bool chosen = false;
        QString fileName;
        QString fileTitle;
    };

    virtual ~Dialogs() = default;

    // An empty title means the application title, "Kestrix".
    virtual Answer message(const QString &text, const QString &title, Icon icon,
                           Buttons buttons) = 0;
    virtual FileChoice showOpen(const FileRequest &request) = 0;
    virtual FileChoice showSave(const FileRequest &request) = 0;
};

} // namespace kx
