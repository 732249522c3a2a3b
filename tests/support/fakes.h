#pragma once

#include "core/dialogs.h"
#include "core/settings_store.h"
#include "core/status_panels.h"
#include "core/tick_source.h"
#include "core/url_opener.h"
#include "link/receive_path.h"
#include "link/serial_component.h"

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

// Collects everything sent, as the device would receive it.
class RecordingOutput : public kx::ByteOutput {
public:
    bool Output(const char *data, qint64 len) override
    {
        sent.append(data, len);
        ++writes;
        return !failing;
    }
    QByteArray sent;
    int writes = 0;
    bool failing = false;
};

class FakeEcho : public kx::EchoSink {
public:
    bool echoEnabled() const override { return enabled; }
    void appendEcho(const QString &t) override { text += t; ++edits; }
    bool enabled = false;
    QString text;
    int edits = 0;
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

// A serial component whose every step can be told to fail.
class FakeSerialComponent : public kx::SerialComponent {
    Q_OBJECT
public:
    bool setCommPort(int port) override;
    int CommPort() const override { return commPort; }
    bool setRThreshold(int v) override { return step("RThreshold", v); }
    bool setSThreshold(int v) override { return step("SThreshold", v); }
    bool setInBufferSize(int v) override { return step("InBufferSize", v); }
    bool setInputLen(int v) override { return step("InputLen", v); }
    bool setRTSEnable(bool v) override { return step("RTSEnable", v); }
    bool setInputMode(int v) override { return step("InputMode", v); }
    bool setSettings(const QString &s) override;
    QString Settings() const override { return settings; }
    bool setPortOpen(bool open) override;
    bool PortOpen() const override { return open; }
    int CommEvent() const override { return event; }
    QByteArray Input() override { QByteArray b = waiting; waiting.clear(); return b; }
    using kx::SerialComponent::Output;
    bool Output(const char *data, qint64 len) override { sent.append(data, len); return true; }
    Failure LastFailure() const override { return failure; }
    QString ErrorReason() const override { return reason; }
    QString describePort(int port) const override { return QStringLiteral("com%1 → fake").arg(port); }

    // Delivers bytes as one receive event.
    void deliver(const QByteArray &bytes);
    // The device goes away while open.
    void unplug();

    QSet<QString> failing; // "CommPort", "Settings", "Open", "Close", "RThreshold", ...
    QStringList calls;     // every step, in order
    int commPort = 1;
    QString settings = QStringLiteral("9600,n,8,1");
    bool open = false;
    int event = 0;
    QByteArray waiting;
    QByteArray sent;
    Failure failure = Failure::None;
    QString reason;

private:
    bool step(const char *name, int value);
};

} // namespace kxtest
