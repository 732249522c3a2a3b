#pragma once

#include "core/channel_map.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QProgressDialog;
class QWidget;

namespace kx {

class Dialogs;
class FileCommands;
class ImportJob;
class Program;

// "导入…" of the analyzer window: a sigrok session or a VCD becomes a new,
// unsaved working capture in a fresh scratch name, the input only read.
class ImportAction : public QObject {
    Q_OBJECT
public:
    using CaptionSetter = std::function<void(const QString &)>;
    struct Seams {
        // The map for channels not named like the wires; nothing cancels.
        // Missing: ChannelMapDialog.
        std::function<std::optional<ChannelMap>(const QStringList &channels,
                                                        const ChannelMap &likely)>
            askMapping;
        // Sees the progress dialog once it is made, before the import starts.
        std::function<void(QProgressDialog &)> progressMade;
    };

    ImportAction(Program &program, Dialogs &dialogs, FileCommands &files, CaptionSetter setCaption, QWidget *window,
                 Seams seams = {});
    ~ImportAction() override;

    QAction *action() const { return m_action; }
    void run();

    static constexpr int kProgressAfterMs = 400;
    static constexpr int kPollMs = 50;

private:
    void waitWithProgress(ImportJob &job, const QString &label, const QString &input);
    void runJob(ImportJob &job, const QString &input, const QString &output, const ChannelMap &map);
    void showError(const QString &text);

    Program &m_program;
    Dialogs &m_dialogs;
    FileCommands &m_files;
    CaptionSetter m_setCaption;
    QWidget *m_window;
    Seams m_seams;
    QAction *m_action;
    QString m_lastInput;
};

} // namespace kx
