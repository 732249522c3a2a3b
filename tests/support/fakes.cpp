#include "fakes.h"

#include "link/receive_road.h"

namespace kxtest {

bool MemorySettingsStore::readText(const QString &section, const QString &key, const QString &def,
                                   QString &out)
{
    const QString k = section + u'/' + key;
    // A failing read leaves `out` untouched; the default is not filled in.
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
    // Runs between recording and answering, so the callback can read shown.back() or still queue
    // the answer to this box.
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

kx::LinkResult FakeLink::open(const kx::PortConfig &config)
{
    // Recorded before the failure check, so refused opens are listed too.
    opens << config;
    if (failOpen)
        return {kx::LinkFailure::NoSuchDevice, QStringLiteral("无此设备：/dev/fake")};
    opened = true;
    return {};
}

void FakeLink::close()
{
    ++closes;
    opened = false;
}

void FakeLink::deliver(const QByteArray &bytes)
{
    QByteArray replies;
    road().feed(bytes.constData(), bytes.size(), replies);
    sent += replies;
}

void FakeLink::unplug()
{
    // Cleared before the road and the signal, so a directly connected slot already finds isOpen()
    // false; `closes` does not count this.
    opened = false;
    road().deviceLost();
    Q_EMIT deviceLost(QStringLiteral("设备已断开：/dev/fake"));
}

} // namespace kxtest
