#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kx {

// One look-out on one file while a periodic check of it rests: changed() is
// emitted, once, when anything happens to the file at the path armed —
// bytes written or cut (by this program or another), its attributes or link
// count changed, moved or deleted. Armed only while the check rests, so the
// appends of a running capture cost no wake-up of their own.
class FileChangeWatch : public QObject {
    Q_OBJECT
public:
    explicit FileChangeWatch(QObject *parent = nullptr);
    ~FileChangeWatch() override;
    FileChangeWatch(const FileChangeWatch &) = delete;
    FileChangeWatch &operator=(const FileChangeWatch &) = delete;

    // Watches the file at path from now on. False when the system cannot
    // (no such file, no watch left): the caller then keeps checking.
    bool arm(const QString &path);
    void disarm();
    bool isArmed() const { return m_watch >= 0; }

Q_SIGNALS:
    void changed();

private:
    void onReadable();

    int m_fd = -1;
    int m_watch = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kx
