#pragma once

#include <QString>
#include <memory>

namespace kx::sim {

// The master side of a pseudo-terminal. The slave side is put in raw mode
// once, so every byte passes both ways unchanged (no echo, no CR/LF games)
// even before the program under test opens it.
class PtyDevice {
public:
    // Nullptr with the system's reason in *error when no terminal can be had.
    static std::unique_ptr<PtyDevice> open(QString *error = nullptr);
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    // "/dev/pts/7": the device the program under test opens.
    QString slavePath() const { return m_slavePath; }
    // Non-blocking; -1 once closed.
    int masterFd() const { return m_master; }
    bool isOpen() const { return m_master >= 0; }

    // True while some program holds the slave side open.
    bool hasListener() const;

    // The device vanishes: the program holding the slave side sees a hang-up.
    void close();

private:
    PtyDevice(int master, QString slavePath);
    int m_master;
    QString m_slavePath;
};

} // namespace kx::sim
