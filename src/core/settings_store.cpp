#include "settings_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace kx {

std::unique_ptr<QSettings> openKestrixSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Kestrix"), QStringLiteral("Kestrix"));
}

namespace {

// QSettings reports a parse failure only to the first QSettings that reads a
// file in a process, and not at all when the file changes between a read and
// its own write, which then rewrites it. So the one fault it knows, a group
// header without its "]", is looked for here too, line by line.
bool hasBrokenGroupHeader(const QByteArray &data)
{
    QByteArray lines = data;
    lines.replace('\r', '\n');
    for (const QByteArray &line : lines.split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.startsWith('[') && !text.contains(']'))
            return true;
    }
    return false;
}

// Why the settings file cannot be used; empty when it can or is not there.
QString fileFault(const QString &path, QSettings::Status status)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir())
        return kSettingsUnreadableText.arg(path, qt_error_string(EISDIR));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kSettingsUnreadableText.arg(path, file.errorString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return kSettingsUnreadableText.arg(path, file.errorString());
    if (status == QSettings::FormatError || hasBrokenGroupHeader(data))
        return kSettingsUnparsableText.arg(path);
    if (status == QSettings::AccessError)
        return kSettingsUnreadableText.arg(path, qt_error_string(EIO));
    return {};
}

} // namespace

IniSettingsStore::IniSettingsStore() : m_settings(openKestrixSettings())
{
    m_reason = fileFault(fileName(), m_settings->status());
}

IniSettingsStore::~IniSettingsStore() = default;

QString IniSettingsStore::fileName() const { return m_settings->fileName(); }

bool IniSettingsStore::readText(const QString &section, const QString &key, const QString &def,
                                QString &out)
{
    if (unreadable()) {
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
    // A file that could not be read is the user's to mend; writing it would
    // replace it by what little this run knows.
    if (unreadable())
        return false;
    const QString name = section + u'/' + key;
    // An unchanged value leaves the file alone, with the user's comments and layout.
    const QVariant stored = m_settings->value(name);
    if (stored.isValid() && stored.canConvert<QString>() && stored.toString() == value)
        return true;
    // The file may have been edited since it was read.
    m_reason = fileFault(fileName(), QSettings::NoError);
    if (unreadable())
        return false;
    m_settings->setValue(name, value);
    m_settings->sync();
    if (m_settings->status() == QSettings::NoError)
        return true;
    // A QSettings keeps the first fault it met for good; a file of odd bytes it
    // read and then wrote cleanly still says FormatError. Our own look decides.
    return m_settings->status() == QSettings::FormatError &&
           fileFault(fileName(), QSettings::NoError).isEmpty();
}

} // namespace kx
