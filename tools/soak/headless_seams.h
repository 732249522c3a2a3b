#pragma once

#include "core/dialogs.h"
#include "core/settings_store.h"

#include <QMap>
#include <QStringList>

namespace kx::headless {

// Settings of a run nobody watches, kept in memory: the user's own file
// stays untouched.
class MemoryStore : public SettingsStore {
public:
    bool readText(const QString &section, const QString &key, const QString &def,
                  QString &out) override
    {
        out = m_values.value(section + u'/' + key, def);
        return true;
    }
    bool writeText(const QString &section, const QString &key, const QString &value) override
    {
        m_values.insert(section + u'/' + key, value);
        return true;
    }

private:
    QMap<QString, QString> m_values;
};

// No box may wait for a user during such a run; what would be shown is kept.
class QuietDialogs : public Dialogs {
public:
    Answer message(const QString &text, const QString &, Icon, Buttons) override
    {
        shown << text;
        return Answer::Cancel;
    }
    FileChoice showOpen(const FileRequest &) override { return {}; }
    FileChoice showSave(const FileRequest &) override { return {}; }
    QStringList shown;
};

} // namespace kx::headless
