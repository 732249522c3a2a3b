#pragma once

#include "chain_text.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;

namespace kx::view {

// "扫描链": the devices the capture shows (IDCODE, name, IR length, device
// 0 nearest TDO), and the IR lengths the user sets for it. The window
// writes them into the capture's .meta (chain=) only when the user saves
// them here; clearing takes the key away.
class ChainEditor : public QDialog {
    Q_OBJECT
public:
    enum class Choice { Cancel, Save, Clear };

    // where: which sample the chain shown is the one in force at ("样本 1 234 处"); empty for the capture's end.
    ChainEditor(const analyzer::ChainModel &chain, const std::vector<int> &given, const QString &where = {},
                QWidget *parent = nullptr);

    Choice choice() const { return m_choice; }
    // The lengths to save, once Save was chosen.
    const std::vector<int> &lengths() const { return m_lengths; }

private:
    void save();

    QLineEdit *m_lengthsEdit = nullptr;
    QLabel *m_problem = nullptr;
    Choice m_choice = Choice::Cancel;
    std::vector<int> m_lengths;
};

} // namespace kx::view
