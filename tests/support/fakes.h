#pragma once

#include "core/dialogs.h"
#include "core/settings_store.h"
#include "core/status_panels.h"
#include "core/tick_source.h"
#include "core/url_opener.h"
#include "link/link.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <deque>
#include <functional>

namespace kxtest {

class FakeStatusPanels : public kx::StatusPanels {
public:
    void setPanelText(int panel, const QString &text) override { texts[panel] = text; ++writes[panel]; }
    QString panelText(int panel) const override { return texts.value(panel); }
    QMap<int, QString> texts;
    QMap<int, int> writes;
};

class FixedTicks : public kx::TickSource {
public:
    explicit FixedTicks(qint32 value = 1234) : value(value) {}
    qint32 tickCount() override { return value; }
    qint32 value;
};

// Settings in memory; failing keys make reads or writes fail.
class MemorySettingsStore : public kx::SettingsStore {
public:
    bool readText(const QString &section, const QString &key, const QString &def,
                  QString &out) override;
    bool writeText(const QString &section, const QString &key, const QString &value) override;
    QMap<QString, QString> values; // "Option/LastCom" -> "1"
    QSet<QString> failingReads;
    QSet<QString> failingWrites;
};

// Answers message boxes and file dialogs from a script, and records what was asked.
class ScriptedDialogs : public kx::Dialogs {
public:
    struct Shown {
        QString text;
        QString title;
        Icon icon;
        Buttons buttons;
    };
    Answer message(const QString &text, const QString &title, Icon icon, Buttons buttons) override;
    FileChoice showOpen(const FileRequest &request) override;
    FileChoice showSave(const FileRequest &request) override;

    std::deque<Answer> answers;      // next answers to boxes; Ok / Cancel when empty
    std::deque<FileChoice> openChoices;
    std::deque<FileChoice> saveChoices;
    QList<Shown> shown;
    QList<FileRequest> openRequests;
    QList<FileRequest> saveRequests;
    std::function<void()> whileShown; // runs inside every box, like a nested event loop
};

class RecordingUrlOpener : public kx::UrlOpener {
public:
    bool openUrl(const QUrl &url) override { opened << url; return true; }
    QList<QUrl> opened;
};

// A link on no device: opens and closes as told, and hands delivered bytes
// to the receive road on the GUI thread, as the real link's thread would.
class FakeLink : public kx::Link {
    Q_OBJECT
public:
    using kx::Link::Link;
    kx::LinkResult open(const kx::PortConfig &config) override;
    void close() override;
    bool isOpen() const override { return opened; }
    QString describePort(int port) const override { return QStringLiteral("com%1 → fake").arg(port); }

    // Bytes from the device, as one read.
    void deliver(const QByteArray &bytes);
    // The device goes away while open.
    void unplug();

    bool failOpen = false;
    QList<kx::PortConfig> opens; // every open asked for
    int closes = 0;
    bool opened = false;
    QByteArray sent; // every reply, as the device would receive it
};

// A link maker for WindowSeams that makes a FakeLink and tells where it is.
inline std::function<kx::Link *(kx::ReceiveRoad &, QObject *)> fakeLinkMaker(FakeLink *&made)
{
    return [&made](kx::ReceiveRoad &road, QObject *parent) {
        made = new FakeLink(road);
        made->setParent(parent);
        return made;
    };
}

} // namespace kxtest
