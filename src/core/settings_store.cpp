#include "settings_store.h"

#include <QFile>
#include <QSettings>

namespace kx {

std::unique_ptr<QSettings> openKestrixSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Kestrix"), QStringLiteral("Kestrix"));
}

IniSettingsStore::IniSettingsStore() : m_settings(openKestrixSettings()) {}

IniSettingsStore::~IniSettingsStore() = default;

QString IniSettingsStore::fileName() const { return m_settings->fileName(); }

bool IniSettingsStore::readText(const QString &section, const QString &key, const QString &def,
                                QString &out)
{
    if (m_settings->status() != QSettings::NoError) {
        out = def;
        return false;
    }
    const QVariant value = m_settings->value(section + u'/' + key, def);
    // A key written by hand as a list ("1, 2") comes back as a QStringList.
    out = value.canConvert<QString>() ? value.toString() : value.toStringList().join(u',');
    return true;
}

bool IniSettingsStore::writeText(const QString &section, const QString &key, const QString &value)
{
    // A file QSettings could not parse would never be written again; start it afresh
    // so that the values of this run are kept. The parse error may show only at the
    // first sync, so the value that met it is written once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_settings->status() == QSettings::FormatError)
            startAfresh();
        m_settings->setValue(section + u'/' + key, value);
        m_settings->sync();
        if (m_settings->status() != QSettings::FormatError)
            break;
    }
    return m_settings->status() == QSettings::NoError;
}

void IniSettingsStore::startAfresh()
{
    const QString path = m_settings->fileName();
    m_settings.reset();
    QFile::remove(path);
    m_settings = openKestrixSettings();
}

} // namespace kx
