#pragma once

#include <QObject>

class QPushButton;
class QWidget;

namespace kx {

struct Globals;
class ActionLog;

// The "分  析" button: decodes the working capture into scan lines in the log.
class AnalyzeAction : public QObject {
    Q_OBJECT
public:
    AnalyzeAction(QPushButton *button, ActionLog &log, Globals &g, QWidget *dialogParent,
                  QObject *parent = nullptr);
    ~AnalyzeAction() override;

    // What a click does.
    void run();

private:
    struct Impl;
    Impl *d;
};

} // namespace kx
