/*
 * Sets up the main window's object name and title and keeps the module by reference.
 */
#include "frm_main.h"

#include "core/normal_module.h"

namespace kx {

frmMain::frmMain(Normal_Module &module, QWidget *parent) : QMainWindow(parent), m_module(module)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Kestrix"));
}

frmMain::~frmMain() = default;

} // namespace kx
