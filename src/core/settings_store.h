#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace kx {

// What the status bar says once when the settings file was there but could not
// be used; %1 is the file. The file stays exactly as the user left it.
inline const QString kSettingsUnparsableText =
    QStringLiteral("设置文件“%1”格式有误，无法读取：已原样保留，本次的设置不会写入");
// %2 is the system's reason.
inline const QString kSettingsUnreadableText =
    QStringLiteral("设置文件“%1”无法读取（%2）：已原样保留，本次的设置不会写入");

// The per-user settings store: texts by section and key.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Reads section/key into out, giving def when the key or section is
    // missing. False when the store itself could not be read.
    virtual bool readText(const QString &section, const QString &key, const QString &def,
                          QString &out) = 0;
    // False when the value could not be stored.
    virtual bool writeText(const QString &section, const QString &key, const QString &value) = 0;

    // Whether a settings file was found that could not be read or parsed. Such a
    // file is never written: the values of this run are not kept.
    virtual bool unreadable() const { return false; }
    // The sentence for the user when unreadable(), else empty.
    virtual QString unreadableReason() const { return {}; }
};

// $XDG_CONFIG_HOME/Kestrix/Kestrix.ini through QSettings.
class IniSettingsStore : public SettingsStore {
public:
    IniSettingsStore();
    ~IniSettingsStore() override;
    bool readText(const QString &section, const QString &key, const QString &def,
                  QString &out) override;
    bool writeText(const QString &section, const QString &key, const QString &value) override;
    bool unreadable() const override { return !m_reason.isEmpty(); }
    QString unreadableReason() const override { return m_reason; }
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
    QString m_reason;
};

// The QSettings every part of Kestrix and its tools use for the same file.
std::unique_ptr<QSettings> openKestrixSettings();

} // namespace kx
