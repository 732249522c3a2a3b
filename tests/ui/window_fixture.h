#pragma once

#include "program_world.h"
#include "ui/main_window.h"

#include <QTest>
#include <memory>

namespace kxtest {

// A main window on fakes: scripted dialogs, a fake link, a
// recording URL opener, settings in memory and a scratch folder of its own.
struct WindowFixture : ProgramWorld {
    ScriptedDialogs dialogs;
    FakeLink *link = nullptr;
    RecordingUrlOpener urls;
    std::unique_ptr<kx::MainWindow> window;

    explicit WindowFixture(QMap<QString, QString> settings = {})
    {
        store.values = settings;
        scratch.prepare();
        program.initialise();
        window = std::make_unique<kx::MainWindow>(program, kx::WindowSeams{&dialogs, &urls, fakeLinkMaker(link)});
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
