#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace kx {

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
};

// $XDG_CONFIG_HOME/Kestrix/Kestrix.ini through QSettings.
class IniSettingsStore : public SettingsStore {
public:
    IniSettingsStore();
    ~IniSettingsStore() override;
    bool readText(const QString &section, const QString &key, const QString &def,
                  QString &out) override;
    bool writeText(const QString &section, const QString &key, const QString &value) override;
    QString fileName() const;

private:
    void startAfresh();

    std::unique_ptr<QSettings> m_settings;
};

// The QSettings every part of Kestrix and its tools use for the same file.
std::unique_ptr<QSettings> openKestrixSettings();

} // namespace kx
