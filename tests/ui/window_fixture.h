#pragma once

#include "module_world.h"
#include "ui/frm_main.h"

#include <QTest>
#include <memory>

namespace kxtest {

// A main window on fakes: scripted dialogs, a fake serial component, a
// recording URL opener, settings in memory and a scratch folder of its own.
struct WindowFixture : ModuleWorld {
    ScriptedDialogs dialogs;
    FakeSerialComponent *com = new FakeSerialComponent;
    RecordingUrlOpener urls;
    std::unique_ptr<kx::frmMain> window;

    explicit WindowFixture(QMap<QString, QString> settings = {})
    {
        store.values = settings;
        scratch.prepare();
        module.InitGlobals();
        window = std::make_unique<kx::frmMain>(module, kx::WindowSeams{&dialogs, com, &urls});
        com->setParent(window.get());
    }

    void show()
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
    }

    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
};

} // namespace kxtest
