#pragma once

#include <QObject>

#include <functional>

namespace kx {

// Runs an action when the watched widget is double-clicked with the left
// button, and eats the
// double-click so the widget does not act on it as well.
class DoubleClickCatcher : public QObject {
    Q_OBJECT
public:
    DoubleClickCatcher(QObject *watched, std::function<void()> action, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QObject *m_watched;
    std::function<void()> m_action;
};

} // namespace kx
