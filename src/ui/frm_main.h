#pragma once

#include <QMainWindow>

namespace kx {

class Normal_Module;

// The main window.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(Normal_Module &module, QWidget *parent = nullptr);
    ~frmMain() override;

private:
    Normal_Module &m_module;
};

} // namespace kx
