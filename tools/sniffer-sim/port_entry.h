#pragma once

#include <QString>
#include <QVariant>

namespace kx::sim {

// Makes "comN" of Kestrix name a device for as long as the object lives: the
// explicit "Ports/comN" entry in the user's Kestrix settings. On the way out
// the entry gets back what it held before, unless someone has changed it since.
class PortEntry {
public:
    PortEntry(int port, const QString &device);
    ~PortEntry();
    PortEntry(const PortEntry &) = delete;
    PortEntry &operator=(const PortEntry &) = delete;

    bool ok() const { return m_ok; }
    QString key() const { return m_key; }
    QString settingsFile() const { return m_file; }

private:
    QString m_key;
    QString m_device;
    QVariant m_previous;
    QString m_file;
    bool m_ok = false;
};

} // namespace kx::sim
