#include "hints.h"

#include "core/status_panels.h"

#include <QMouseEvent>
#include <QWidget>

namespace kx {

HintHub::HintHub(StatusPanels &status, QObject *parent) : QObject(parent), m_status(status) {}

void HintHub::attach(QWidget *control, const QString &hint)
{
    control->setMouseTracking(true);
    control->installEventFilter(this);
    m_hints.insert(control, hint);
    connect(control, &QObject::destroyed, this, [this](QObject *o) { m_hints.remove(o); });
}

void HintHub::showHint(const QString &hint) { m_status.setPanelText(kHintPanel, hint); }

bool HintHub::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        const auto it = m_hints.constFind(watched);
        // A move that a child ignored reaches its parent too; only a move over
        // the control's own area, where no child is, counts.
        const auto *move = static_cast<QMouseEvent *>(event);
        if (it != m_hints.constEnd() &&
            !static_cast<QWidget *>(watched)->childAt(move->position().toPoint()))
            showHint(*it);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kx
