/*
 * Runs one analysis of the working capture at a time on a worker thread and puts the outcome in
 * the log. run() copies what the worker needs, starts it and starts a timer; poll() then moves the
 * progress box until the done flag is up, when complete() takes over. complete() and cancel() both
 * join the worker before endRun() resets the shared state, then log and emit finished(). The
 * worker touches no widget: it reaches the GUI thread through the atomics, lines and result in
 * Impl.
 */
#include "analyze_action.h"

#include "analyzer/capture_analysis.h"
#include "analyzer/command_analysis.h"
#include "analyzer/log_lines.h"
#include "core/capture_file.h"
#include "core/capture_meta.h"
#include "core/working_capture.h"
#include "tap/action_log.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

namespace kx {

namespace {
constexpr int kPollMs = 20;
constexpr int kProgressSteps = 1000;
} // namespace

struct AnalyzeAction::Impl {
    Impl(ActionLog &log, WorkingCapture &capture, QWidget *dialogParent)
        : log(log), capture(capture), dialogParent(dialogParent)
    {
    }

    ActionLog &log;
    WorkingCapture &capture;
    QWidget *dialogParent;
    std::int64_t lineCap = analyzer::LogLines::kDefaultCap;
    int progressDelayMs = kProgressDelayMs;
    bool gapBit = false;

    // One analysis. The worker writes lines and result, then sets done.
    bool running = false;
    std::thread worker;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> progress{0};
    std::int64_t work = 0;
    QString title;
    QStringList lines;
    analyzer::AnalysisResult result;

    QTimer pollTimer;
    QElapsedTimer clock;
    QPointer<QProgressDialog> dialog;

    void joinWorker()
    {
        if (worker.joinable())
            worker.join();
    }
};

AnalyzeAction::AnalyzeAction(QPushButton *button, ActionLog &log, WorkingCapture &capture,
                             QWidget *dialogParent, QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>(log, capture, dialogParent))
{
    d->pollTimer.setInterval(kPollMs);
    connect(&d->pollTimer, &QTimer::timeout, this, &AnalyzeAction::poll);
    if (button)
        connect(button, &QPushButton::clicked, this, &AnalyzeAction::run);
}

AnalyzeAction::~AnalyzeAction()
{
    // Cancel goes first, or the join would wait for the whole analysis. The join comes before Impl
    // dies, because the worker holds a bare pointer to it and a std::thread destroyed while
    // joinable ends the program.
    d->cancel = true;
    d->joinWorker();
    delete d->dialog;
}

bool AnalyzeAction::isRunning() const { return d->running; }
void AnalyzeAction::setLineCap(std::int64_t cap) { d->lineCap = cap; }
void AnalyzeAction::setProgressDelay(int ms) { d->progressDelayMs = ms; }
void AnalyzeAction::setGapBit(bool on) { d->gapBit = on; }
bool AnalyzeAction::gapBit() const { return d->gapBit; }

void AnalyzeAction::run()
{
    if (d->running)
        return;
    const QString path = d->capture.path();
    // A capture whose file could not be opened is read again by the analysis,
    // which then says why.
    const std::int64_t samples = d->capture.failure().isEmpty() ? d->capture.length() : -1;
    d->title = QFileInfo(path).fileName();
    d->work = analyzer::analysisWork(samples);
    // Reset before the thread starts: a cancel flag left over from the last run would stop the new
    // one.
    d->cancel = false;
    d->done = false;
    d->progress = 0;
    d->running = true;

    Impl *const run = d.get();
    const std::int64_t cap = d->lineCap;
    // A capture the user marked as the firmware's keeps that beside it.
    // The rest of its .meta as kestrix-analyze and the analyzer window read it.
    analyzer::AnalysisOptions fromMeta;
    analyzer::applyCaptureMeta(CaptureMeta::load(path), fromMeta);
    // Either source can turn the gap bit on; setGapBit(false) does not override a capture whose
    // meta asks for it.
    fromMeta.gapBit = fromMeta.gapBit || d->gapBit;
    d->worker = std::thread([run, path, samples, cap, fromMeta] {
        analyzer::LogLines sink(cap);
        analyzer::AnalysisOptions options = fromMeta;
        options.cancel = &run->cancel;
        options.progress = &run->progress;
        run->result = analyzer::analyzeAsCommand(path, samples, sink, options);
        run->lines = sink.takeLines();
        // Last, with release order, so that a poll() that sees done also sees result and lines.
        run->done.store(true, std::memory_order_release);
    });
    d->clock.start();
    d->pollTimer.start();
    if (d->progressDelayMs <= 0)
        showProgress();
}

void AnalyzeAction::poll()
{
    if (d->done.load(std::memory_order_acquire)) {
        complete();
        return;
    }
    if (!d->dialog && d->clock.elapsed() >= d->progressDelayMs)
        showProgress();
    // Multiplied before dividing to keep the fraction: 1,000,000 of 4,000,000 gives 250 of 1000
    // steps. setValue() on a modal box handles events, so cancel() may run inside it; use nothing
    // of the dialog after this call.
    if (d->dialog && d->work > 0)
        d->dialog->setValue(static_cast<int>(d->progress.load() * kProgressSteps / d->work));
}

void AnalyzeAction::showProgress()
{
    auto *dialog = new QProgressDialog(QStringLiteral("正在分析 %1 …").arg(d->title),
                                       QStringLiteral("取消"), 0, kProgressSteps, d->dialogParent);
    dialog->setObjectName(QStringLiteral("dlgAnalyzeProgress"));
    dialog->setWindowTitle(QStringLiteral("Kestrix"));
    dialog->setWindowModality(Qt::WindowModal);
    // Without these two the box would close or reset itself on reaching 1000, before complete()
    // has run.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    connect(dialog, &QProgressDialog::canceled, this, &AnalyzeAction::cancel);
    d->dialog = dialog;
    dialog->show();
}

void AnalyzeAction::cancel()
{
    if (!d->running)
        return;
    // The worker stops at its next piece of the file; whatever it made is dropped.
    d->cancel = true;
    d->joinWorker();
    const QString line = analyzer::LogLines::cancelledLine(d->title);
    endRun();
    d->log.appendLine(line);
    Q_EMIT finished();
}

void AnalyzeAction::complete()
{
    d->joinWorker();
    const analyzer::AnalysisResult result = d->result;
    QStringList lines = std::move(d->lines);
    const QString title = d->title;
    // Ended before the log and the signal, so that a slot on finished() finds isRunning() false
    // and may call run() again. The copies above are needed because endRun() clears the result.
    endRun();
    switch (result.outcome) {
    case analyzer::AnalysisOutcome::Complete:
        d->log.appendLines(lines);
        break;
    case analyzer::AnalysisOutcome::Cancelled:
        d->log.appendLine(analyzer::LogLines::cancelledLine(title));
        break;
    case analyzer::AnalysisOutcome::Failed:
        d->log.appendLine(analyzer::LogLines::failedLine(title, result.error));
        break;
    }
    Q_EMIT finished();
}

void AnalyzeAction::endRun()
{
    d->pollTimer.stop();
    if (d->dialog) {
        // Disconnected first so that nothing the box still emits reaches cancel(). deleteLater()
        // rather than delete, because this can run inside the box's own canceled signal.
        d->dialog->disconnect(this);
        d->dialog->deleteLater();
        d->dialog->hide();
        d->dialog = nullptr;
    }
    d->lines.clear();
    d->result = {};
    d->running = false;
}

} // namespace kx
