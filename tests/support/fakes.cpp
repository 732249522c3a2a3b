#include "fakes.h"

namespace kxtest {

bool MemorySettingsStore::readText(const QString &section, const QString &key, const QString &def,
                                   QString &out)
{
    const QString k = section + u'/' + key;
    if (failingReads.contains(k))
        return false;
    out = values.value(k, def);
    return true;
}

bool MemorySettingsStore::writeText(const QString &section, const QString &key, const QString &value)
{
    const QString k = section + u'/' + key;
    if (failingWrites.contains(k))
        return false;
    values[k] = value;
    return true;
}

kx::Dialogs::Answer ScriptedDialogs::message(const QString &text, const QString &title, Icon icon,
                                            Buttons buttons)
{
    shown.push_back({text, title, icon, buttons});
    if (whileShown)
        whileShown();
    if (answers.empty())
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
}

kx::Dialogs::FileChoice ScriptedDialogs::showOpen(const FileRequest &request)
{
    openRequests.push_back(request);
    if (openChoices.empty())
        return {};
    FileChoice c = openChoices.front();
    openChoices.pop_front();
    return c;
}

kx::Dialogs::FileChoice ScriptedDialogs::showSave(const FileRequest &request)
{
    saveRequests.push_back(request);
    if (saveChoices.empty())
        return {};
    FileChoice c = saveChoices.front();
    saveChoices.pop_front();
    return c;
}

bool FakeSerialComponent::step(const char *name, int value)
{
    const QString n = QString::fromLatin1(name);
    calls << n + u'=' + QString::number(value);
    if (failing.contains(n)) {
        failure = Failure::BadValue;
        reason = n;
        return false;
    }
    return true;
}

bool FakeSerialComponent::setCommPort(int port)
{
    calls << QStringLiteral("CommPort=%1").arg(port);
    if (failing.contains(QStringLiteral("CommPort"))) {
        failure = Failure::BadValue;
        return false;
    }
    commPort = port;
    return true;
}

bool FakeSerialComponent::setSettings(const QString &s)
{
    calls << QStringLiteral("Settings=") + s;
    if (failing.contains(QStringLiteral("Settings"))) {
        failure = Failure::BadValue;
        return false;
    }
    settings = s;
    return true;
}

bool FakeSerialComponent::setPortOpen(bool wanted)
{
    calls << QStringLiteral("PortOpen=%1").arg(wanted ? 1 : 0);
    if (failing.contains(wanted ? QStringLiteral("Open") : QStringLiteral("Close"))) {
        failure = Failure::NoSuchDevice;
        reason = QStringLiteral("无此设备：/dev/fake");
        return false;
    }
    open = wanted;
    return true;
}

void FakeSerialComponent::deliver(const QByteArray &bytes)
{
    waiting += bytes;
    event = kEvReceive;
    Q_EMIT OnComm();
}

void FakeSerialComponent::unplug()
{
    open = false;
    failure = Failure::Other;
    reason = QStringLiteral("设备已断开：/dev/fake");
    event = kEvDeviceLost;
    Q_EMIT OnComm();
}

} // namespace kxtest
