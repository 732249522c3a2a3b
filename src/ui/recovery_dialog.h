#pragma once

#include "core/scratch_folder.h"

#include <QDialog>

class QListWidget;
class QPushButton;

namespace kx {

// The question at start when captures of runs that ended without saving
// them are in the scratch folder: open one (it becomes the working capture,
// still unsaved), keep them all for later, or delete them all. Closing the
// box keeps them.
class RecoveryDialog : public QDialog {
    Q_OBJECT
public:
    enum class Choice { Open, Keep, Delete };

    static const QString kTitle;
    static const QString kPrompt;
    static const QString kEntry; // %1 time, %2 sample count
    static const QString kOpenText;
    static const QString kKeepText;
    static const QString kDeleteText;

    explicit RecoveryDialog(const QList<LeftoverCapture> &leftovers, QWidget *parent = nullptr);

    Choice choice() const { return m_choice; }
    // The capture to open when choice() is Open.
    QString chosenPath() const { return m_chosen; }

    static QString entryText(const LeftoverCapture &c);

private:
    void finish(Choice choice);

    QList<LeftoverCapture> m_leftovers;
    QListWidget *m_list = nullptr;
    QPushButton *m_open = nullptr;
    Choice m_choice = Choice::Keep;
    QString m_chosen;
};

} // namespace kx
