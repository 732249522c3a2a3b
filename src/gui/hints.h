#pragma once

#include "core/status_panels.h"

#include <QHash>
#include <QObject>
#include <QString>

class QWidget;

namespace kx {

class StatusPanels;

// Writes a control's hint into status panel 1 when the mouse moves over it.
// Only the control's own area counts, so a frame's hint does not show over
// the controls it holds.
class HintHub : public QObject {
    Q_OBJECT
public:
    explicit HintHub(StatusPanels &status, QObject *parent = nullptr);
    void attach(QWidget *control, const QString &hint);
    // For controls that show their hint from their own handler.
    void showHint(const QString &hint);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    StatusPanels &m_status;
    QHash<QObject *, QString> m_hints;
};


} // namespace kx
