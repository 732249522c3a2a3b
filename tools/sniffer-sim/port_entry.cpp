/*
 * Writes the device under the port's key on construction and puts the old value back on
 * destruction, opening the settings afresh each time.
 */
#include "port_entry.h"

#include "core/settings_store.h"

#include <QSettings>

namespace kx::sim {

PortEntry::PortEntry(int port, const QString &device)
    : m_key(QStringLiteral("Ports/com%1").arg(port)), m_device(device)
{
    const auto settings = openKestrixSettings();
    m_file = settings->fileName();
    m_previous = settings->value(m_key);
    settings->setValue(m_key, device);
    settings->sync();
    m_ok = settings->status() == QSettings::NoError;
}

PortEntry::~PortEntry()
{
    const auto settings = openKestrixSettings();
    if (settings->value(m_key).toString() != m_device)
        return;
    // An invalid QVariant means the key was absent before, so it is removed rather than left
    // behind empty.
    if (m_previous.isValid())
        settings->setValue(m_key, m_previous);
    else
        settings->remove(m_key);
    settings->sync();
}

} // namespace kx::sim
