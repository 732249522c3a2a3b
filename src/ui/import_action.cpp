#include "import_action.h"

#include "channel_map_dialog.h"
#include "core/capture_meta.h"
#include "core/dialogs.h"
#include "core/program.h"
#include "files/file_commands.h"
#include "import/capture_import.h"
#include "import_job.h"
#include "source_texts.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>

namespace kx {

using namespace sourceTexts;
using import::ImportOutcome;

namespace {

constexpr int kProgressSteps = 1000;

QString importFailed(const QString &input, const QString &reason)
{
    return QStringLiteral("无法导入文件“%1”：%2").arg(QDir::toNativeSeparators(input), reason);
}

void removeCapture(const QString &path)
{
    for (const QString &p : {path, CaptureMeta::metaPathFor(path), CaptureMeta::runsPathFor(path)})
        QFile::remove(p);
}

} // namespace

ImportAction::ImportAction(Program &program, Dialogs &dialogs, FileCommands &files, CaptionSetter setCaption,
                           QWidget *window, Seams seams)
    : QObject(window), m_program(program), m_dialogs(dialogs), m_files(files),
      m_setCaption(std::move(setCaption)), m_window(window), m_seams(std::move(seams))
{
    if (!m_seams.askMapping)
        m_seams.askMapping = [this](const QStringList &channels, const ChannelMap &likely) {
            return ChannelMapDialog::ask(channels, likely, m_window);
        };
    m_action = new QAction(kImportItem, this);
    m_action->setObjectName(QStringLiteral("importCapture"));
    m_action->setToolTip(QStringLiteral("把 sigrok 会话（.sr）或 VCD 文件导入为新的JTAG时序"));
    connect(m_action, &QAction::triggered, this, &ImportAction::run);
}

ImportAction::~ImportAction() = default;

void ImportAction::showError(const QString &text)
{
    m_dialogs.message(text, kImportTitle, Dialogs::Icon::Error, Dialogs::Buttons::Ok);
}

void ImportAction::run()
{
    CaptureSession &owner = m_program.session;
    // Refused before the question, so that nothing is saved for an import
    // that cannot go on. A running capture is waited for; an open port is
    // an error to mend first.
    if (const QString why = owner.refusal(CaptureRequest::StartImport); !why.isEmpty()) {
        const bool wait = owner.source() != CaptureSource::SerialLink;
        m_dialogs.message(why, kImportTitle, wait ? Dialogs::Icon::Warning : Dialogs::Icon::Error,
                          Dialogs::Buttons::Ok);
        return;
    }
    if (!m_files.mayDropCapture())
        return;
    // Held until the import is in place or given up: nothing else may
    // start writing a capture the import is about to replace.
    QString refusal;
    const CaptureLease lease = owner.begin(CaptureSource::Import, &refusal);
    if (!lease) {
        showError(refusal);
        return;
    }
    const Dialogs::FileChoice choice = m_dialogs.showOpen({kImportTitle, kImportFilter, 0, m_lastInput});
    if (!choice.chosen)
        return;
    m_lastInput = choice.fileName;
    const QString input = choice.fileName;

    // Even the look at the channels may keep libsigrok busy for long (a
    // session that declares a million): never on the GUI thread.
    ImportJob look;
    look.startProbe(input);
    waitWithProgress(look, QStringLiteral("正在检查“%1”…").arg(QFileInfo(input).fileName()), input);
    const import::ImportResult probe = look.result();
    if (probe.outcome == ImportOutcome::Cancelled)
        return;
    if (probe.outcome != ImportOutcome::Complete) {
        showError(importFailed(input, probe.error));
        return;
    }
    ChannelMap map;
    if (!namesEveryWire(probe.channels)) {
        const std::optional<ChannelMap> chosen = m_seams.askMapping(probe.channels, likelyMap(probe.channels));
        if (!chosen)
            return;
        map = *chosen;
    }

    const QString output = m_program.freshCapturePath();
    ImportJob job;
    runJob(job, input, output, map);
    const import::ImportResult &r = job.result();
    switch (r.outcome) {
    case ImportOutcome::Cancelled:
        // A child ended while it put its files in place may have left
        // some: the scratch folder keeps no half capture.
        removeCapture(output);
        return;
    case ImportOutcome::BadInput:
    case ImportOutcome::OutputFailed:
        removeCapture(output);
        showError(importFailed(input, r.error));
        return;
    case ImportOutcome::Complete:
        break;
    }
    QString error;
    if (!m_program.capture.adopt(output, &error)) {
        showError(importFailed(input, error));
        return;
    }
    // New and unsaved, as after File → New: Save asks for a name.
    m_program.capture.setSaved(false);
    m_setCaption(fileTexts::kAppTitle);
    if (!r.warnings.isEmpty())
        m_dialogs.message(r.warnings.join(QLatin1Char('\n')), kImportTitle, Dialogs::Icon::Warning,
                          Dialogs::Buttons::Ok);
}

void ImportAction::runJob(ImportJob &job, const QString &input, const QString &output, const ChannelMap &map)
{
    import::ImportOptions options;
    options.map = map;
    job.start(input, output, options);
    waitWithProgress(job, QStringLiteral("正在导入“%1”…").arg(QFileInfo(input).fileName()), input);
}

void ImportAction::waitWithProgress(ImportJob &job, const QString &label, const QString &input)
{
    QProgressDialog progress(label, QStringLiteral("取消"), 0, kProgressSteps, m_window);
    progress.setObjectName(QStringLiteral("importProgress"));
    progress.setWindowTitle(kImportTitle);
    // The whole program waits: a port opened meanwhile would write into
    // the capture being replaced.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(kProgressAfterMs);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    if (m_seams.progressMade)
        m_seams.progressMade(progress);

    if (progress.wasCanceled())
        job.cancel();

    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kPollMs);
    const auto look = [&] {
        if (progress.wasCanceled())
            job.cancel();
        // A cancel ends the child at once, whatever libsigrok is doing.
        if (job.isDone() || job.isCancelled()) {
            loop.quit();
            return;
        }
        const double fraction = job.fraction();
        if (fraction < 0) {
            progress.setRange(0, 0);
            progress.setLabelText(QStringLiteral("正在导入“%1”：已读 %2 个样本")
                                      .arg(QFileInfo(input).fileName())
                                      .arg(job.samplesRead()));
            progress.setValue(0);
        } else {
            progress.setValue(int(fraction * kProgressSteps));
        }
    };
    connect(&tick, &QTimer::timeout, &loop, look);
    connect(&progress, &QProgressDialog::canceled, &loop, [&job, &loop] {
        job.cancel();
        loop.quit();
    });
    tick.start();
    if (!job.isDone() && !job.isCancelled())
        loop.exec();
    // A wait ended from outside (the program quits) ends the import too.
    if (!job.isDone())
        job.cancel();
    job.wait();
    progress.close();
}

} // namespace kx
