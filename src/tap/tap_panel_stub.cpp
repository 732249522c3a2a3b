/*
 * Gives TapPanel and ActionLog minimal bodies: the panel ignores the frame, log and button passed
 * to it and its state stays 0, while the log forwards to the text box. action_log.cpp defines the
 * same ActionLog members, so a program can link only one of the two.
 */
#include "action_log.h"
#include "tap_panel.h"

#include <QPlainTextEdit>

namespace kx {

struct TapPanel::Impl {
    qint16 state = 0;
};

TapPanel::TapPanel(QGroupBox *, ActionLog &, QPushButton *, QObject *parent)
    : QObject(parent), d(new Impl)
{
}
TapPanel::~TapPanel() { delete d; }
qint16 TapPanel::TAP_Status_Machine_Simulator(bool) { return d->state; }
qint16 TapPanel::nTAPState() const { return d->state; }

ActionLog::ActionLog(QPlainTextEdit *box) : m_box(box) {}
// appendPlainText() starts a new paragraph by itself, so no break is added here.
void ActionLog::appendLine(const QString &line) { m_box->appendPlainText(line); }
void ActionLog::appendLines(const QStringList &lines) { m_box->appendPlainText(lines.join(u'\n')); }
void ActionLog::clear() { m_box->clear(); }
QString ActionLog::text() const { return m_box->toPlainText(); }
int ActionLog::lineCount() const { return m_box->blockCount(); }

} // namespace kx
