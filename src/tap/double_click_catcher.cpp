/*
 * Filters the events of one object and turns a left double-click on it into a call of the stored
 * action.
 */
#include "double_click_catcher.h"

#include <QMouseEvent>

namespace kx {

DoubleClickCatcher::DoubleClickCatcher(QObject *watched, std::function<void()> action, QObject *parent)
    : QObject(parent), m_watched(watched), m_action(std::move(action))
{
    watched->installEventFilter(this);
}

bool DoubleClickCatcher::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested first, so the cast is reached only for a mouse event.
    const bool leftDoubleClick = event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    if (watched != m_watched || !leftDoubleClick)
        return QObject::eventFilter(watched, event);
    m_action();
    // True ends the event here; everything else takes the base class's answer above.
    return true;
}

} // namespace kx
