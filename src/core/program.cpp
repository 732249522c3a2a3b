#include "program.h"

#include "lenient_number.h"
#include "scratch_folder.h"
#include "settings_store.h"
#include "tick_source.h"

#include <QFileInfo>

#include <cerrno>

namespace kx {

const QString kSettingsSection = QStringLiteral("Option");

namespace {

struct SettingKey {
    const char *key;
    const char *defaultText;
    qint16 AppSettings::*field;
};

constexpr SettingKey kSettingKeys[] = {
    {"LastCom", "1", &AppSettings::comPort},
    {"Baud Rate", "7", &AppSettings::baudIndex},
    {"Wave Size", "150", &AppSettings::waveSize},
};

} // namespace

Program::Program(SettingsStore &store, TickSource &ticks, ScratchFolder &scratch)
    : capture(session.capture()), m_store(store), m_ticks(ticks), m_scratch(scratch)
{
}

bool Program::loadSettings()
{
    bool ok = true;
    for (const SettingKey &k : kSettingKeys) {
        QString text;
        if (!m_store.readText(kSettingsSection, QString::fromLatin1(k.key),
                                 QString::fromLatin1(k.defaultText), text)) {
            ok = false;
            continue;
        }
        const std::optional<qint16> value = lenientInt16(text);
        if (!value) {
            ok = false;
            continue;
        }
        settings.*k.field = *value;
    }
    if (settings.waveSize < kMinWaveSize)
        settings.waveSize = kMinWaveSize;
    return ok;
}

bool Program::saveSettings()
{
    bool ok = true;
    for (const SettingKey &k : kSettingKeys) {
        if (!m_store.writeText(kSettingsSection, QString::fromLatin1(k.key),
                                  QString::number(settings.*k.field)))
            ok = false;
    }
    return ok;
}

QString Program::freshCapturePath()
{
    // Unsigned steps, so that the next number after 2^31 - 1 wraps to the
    // negative names the signed tick count gives anyway.
    quint32 tick = static_cast<quint32>(m_ticks.tickCount());
    QString path;
    for (;;) {
        path = m_scratch.path() + u'/' + QString::number(static_cast<qint32>(tick)) +
               QStringLiteral(".jtg");
        // Anything under the name counts, a link that leads nowhere too.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            break;
        ++tick;
    }
    m_scratch.noteOwnFile(path);
    return path;
}

void Program::initialise()
{
    if (!loadSettings())
        settings = AppSettings{};
    startFreshCapture();
}

bool Program::startFreshCapture(QString *error)
{
    capture.setScratchFolder(m_scratch.path());
    // A name that appeared between the look and the create is skipped.
    constexpr int kTries = 64;
    for (int i = 0;; ++i) {
        int why = 0;
        if (capture.startFresh(freshCapturePath(), error, &why))
            return true;
        if ((why != EEXIST && why != ELOOP) || i + 1 == kTries)
            return false;
    }
}

int Program::run(const std::function<void(Program &)> &showWindow)
{
    // The folder is settled before the settings, because the fresh capture name
    // lives in whichever folder can be written.
    m_scratch.prepare();
    initialise();
    showWindow(*this);
    saveSettings();
    m_scratch.cleanUp();
    return 0;
}

} // namespace kx
