/*
 * Carries the program from start to exit around one window call: settings are read into the shared
 * globals, the window gets access to them, and they are written back once it returns. A single
 * table ties each stored key to its default text and its field, so loading and saving walk the
 * same entries. The scratch folder must be prepared before a capture name is made in it, and is
 * cleaned up last.
 */
#include "normal_module.h"

#include "lenient_number.h"
#include "scratch_folder.h"
#include "settings_store.h"
#include "tick_source.h"

#include <QFileInfo>

namespace kx {

const QString kSettingsSection = QStringLiteral("Option");

namespace {

struct SettingKey {
    const char *key;
    const char *defaultText;
    qint16 Globals::*global;
};

constexpr SettingKey kSettingKeys[] = {
    {"LastCom", "1", &Globals::nComPort},
    {"Baud Rate", "7", &Globals::nBaudIndex},
    {"Wave Size", "150", &Globals::nWaveSize},
};

} // namespace

Normal_Module::Normal_Module(SettingsStore &settings, TickSource &ticks, ScratchFolder &scratch)
    : m_settings(settings), m_ticks(ticks), m_scratch(scratch)
{
}

// One bad entry does not stop the others: its field keeps the value it had, the rest are still
// read, and the result is false.
bool Normal_Module::LoadSettings()
{
    bool ok = true;
    for (const SettingKey &k : kSettingKeys) {
        QString text;
        if (!m_settings.readText(kSettingsSection, QString::fromLatin1(k.key),
                                 QString::fromLatin1(k.defaultText), text)) {
            ok = false;
            continue;
        }
        const std::optional<qint16> value = lenientInt16(text);
        if (!value) {
            ok = false;
            continue;
        }
        g.*k.global = *value;
    }
    // Raised without counting as a failure: a stored 100 becomes 150 and the result is unaffected.
    if (g.nWaveSize < kMinWaveSize)
        g.nWaveSize = kMinWaveSize;
    return ok;
}

bool Normal_Module::SaveSettings()
{
    bool ok = true;
    for (const SettingKey &k : kSettingKeys) {
        if (!m_settings.writeText(kSettingsSection, QString::fromLatin1(k.key),
                                  QString::number(g.*k.global)))
            ok = false;
    }
    return ok;
}

QString Normal_Module::FreshCapturePath()
{
    // Unsigned steps, so that the next number after 2^31 - 1 wraps to the
    // negative names the signed tick count gives anyway.
    quint32 tick = static_cast<quint32>(m_ticks.tickCount());
    QString path;
    for (;;) {
        path = m_scratch.path() + u'/' + QString::number(static_cast<qint32>(tick)) +
               QStringLiteral(".jtg");
        if (!QFileInfo::exists(path))
            break;
        ++tick;
    }
    m_scratch.noteOwnFile(path);
    return path;
}

void Normal_Module::InitGlobals()
{
    // A single unreadable entry resets all three, even those that loaded well.
    if (!LoadSettings()) {
        g.nComPort = kDefaultComPort;
        g.nBaudIndex = kDefaultBaudIndex;
        g.nWaveSize = kDefaultWaveSize;
    }
    g.strCaptureFile = FreshCapturePath();
    g.bIfSaved = false;
}

int Normal_Module::Main(const std::function<void(Normal_Module &)> &showWindow)
{
    // The folder is settled before the globals, because the fresh capture name
    // lives in whichever folder can be written.
    m_scratch.prepare();
    InitGlobals();
    showWindow(*this);
    SaveSettings();
    m_scratch.cleanUp();
    return 0;
}

} // namespace kx
