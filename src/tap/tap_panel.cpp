/*
 * Wires the diagram, its three buttons and the action log to one simulator. Each button click ends
 * in step(), which moves the simulator, logs the step's message and recolours the labels, so the
 * three stay in agreement. Clearing touches the log alone and leaves the state as it is.
 */
#include "tap_panel.h"

#include "action_log.h"
#include "connector_view.h"
#include "double_click_catcher.h"
#include "state_labels.h"
#include "tap_layout.h"
#include "tap_simulator.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kx {

namespace {
constexpr int kResetSteps = 5; // five TMS = 1 steps reach Test-Logic-Reset from anywhere
}

struct TapPanel::Impl {
    // The connectors come first, so the labels lie over them; the frame owns
    // every widget made here.
    Impl(QGroupBox *frame, ActionLog &log) : log(log), lines(new ConnectorView(frame)), labels(frame)
    {
        // Needs the final label boxes, which exist only once the labels member is built.
        lines->setKeepOut(labels.boxes());
    }

    ActionLog &log;
    TapSimulator simulator;
    // Must stay declared before labels: members are built in declaration order, and a later
    // sibling widget is stacked on top.
    ConnectorView *lines;
    StateLabels labels;
};

namespace {

QPushButton *addButton(QGroupBox *frame, const tap::ButtonPlace &b)
{
    auto *button = new QPushButton(QString::fromUtf16(b.caption), frame);
    button->setObjectName(QString::fromLatin1(b.name));
    placeTwips(button, b.place);
    return button;
}

} // namespace

TapPanel::TapPanel(QGroupBox *frame, ActionLog &log, QPushButton *clear, QObject *parent)
    : QObject(parent), d(new Impl(frame, log))
{
    QPushButton *reset = addButton(frame, tap::kButtonPlaces[0]);
    QPushButton *high = addButton(frame, tap::kButtonPlaces[1]);
    QPushButton *low = addButton(frame, tap::kButtonPlaces[2]);
    // Goes through step() each time, so a reset logs five lines even from Test-Logic-Reset.
    // Shift-DR needs all five: 4, 5, 8, 2, 9, 0.
    connect(reset, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < kResetSteps; ++i)
            step(true);
    });
    connect(high, &QPushButton::clicked, this, [this] { step(true); });
    connect(low, &QPushButton::clicked, this, [this] { step(false); });

    connect(clear, &QPushButton::clicked, this, [this] { d->log.clear(); });
    // The filter sits on the viewport because a scroll area's mouse events arrive there, not at
    // the text box itself.
    new DoubleClickCatcher(log.box()->viewport(), [this] { d->log.clear(); }, this);
}

TapPanel::~TapPanel() { delete d; }

qint16 TapPanel::step(bool tmsHigh)
{
    const TapStep taken = d->simulator.step(tmsHigh);
    d->log.appendLine(QString::fromLatin1(taken.message));
    d->labels.show(taken);
    return taken.to;
}

qint16 TapPanel::state() const { return d->simulator.state(); }

} // namespace kx
