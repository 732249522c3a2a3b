#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class QPushButton;
class QWidget;

namespace kx {

class ActionLog;
class WorkingCapture;

// The "分  析" button: decodes the working capture into scan lines in the log.
// The decoding runs on a worker thread, so the link keeps receiving meanwhile;
// a long one shows a progress box that can cancel it.
class AnalyzeAction : public QObject {
    Q_OBJECT
public:
    static constexpr int kProgressDelayMs = 500;

    AnalyzeAction(QPushButton *button, ActionLog &log, WorkingCapture &capture, QWidget *dialogParent,
                  QObject *parent = nullptr);
    ~AnalyzeAction() override;

    // What a click does: analyses samples 1..N of the working capture as it
    // is now. A click while an analysis runs is ignored.
    void run();
    // Ends a running analysis; the log gets one line saying so.
    void cancel();
    bool isRunning() const;

    // Scan and reset lines shown at most (the rest are counted).
    void setLineCap(std::int64_t cap);
    // How long an analysis runs before the progress box shows.
    void setProgressDelay(int ms);
    // Bit 4 marks lost samples (a capture of the Kestrix sniffer firmware):
    // the next analyses say where and drop what the loss makes unsure.
    void setGapBit(bool on);
    bool gapBit() const;

Q_SIGNALS:
    // The lines (or the cancel or failure line) are in the log.
    void finished();

private:
    void poll();
    void showProgress();
    void complete();
    void endRun();

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kx
