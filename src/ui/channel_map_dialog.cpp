/*
 * Lets the user say which input channel carries each wire, through one combo per wire. A combo
 * item holds the channel's name as its data, with "-" for none, so map() reads the data and not
 * the shown text. The two fill functions also serve the live capture panel, which offers the same
 * choice. ask() runs the whole exchange and gives a map back only on OK.
 */
#include "channel_map_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kx {


namespace {
constexpr Wire kShownOrder[] = {Wire::Tck, Wire::Tms, Wire::Tdi, Wire::Tdo};
const QString kNone = QStringLiteral("-");
} // namespace

void fillChannelCombo(QComboBox *combo, const QStringList &channels, const QString &current)
{
    combo->clear();
    for (const QString &c : channels)
        combo->addItem(c, c);
    combo->addItem(QStringLiteral("（无）"), kNone);
    // With channels D0 and D1 and a current of D7, findData() gives -1, so index 2, the none entry
    // added last, is chosen.
    const int at = combo->findData(current);
    combo->setCurrentIndex(at >= 0 ? at : combo->count() - 1);
}

void fillResetLineCombo(QComboBox *combo, const QStringList &channels, ResetLine line)
{
    std::array<int, kResetLineCount> found{};
    const bool resolved = ChannelMap().resolveResets(channels, &found);
    // found is read only when the names resolved; otherwise the line counts as absent and the
    // combo shows none.
    const int at = resolved ? found[std::size_t(line)] : ChannelMap::kAbsent;
    fillChannelCombo(combo, channels, at >= 0 ? channels[at] : kNone);
}

ChannelMapDialog::ChannelMapDialog(const QStringList &channels, const ChannelMap &initial, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("通道对应"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("文件里的通道不叫 TCK、TMS、TDI、TDO，请选择各信号所在的通道："), this));
    auto *form = new QFormLayout;
    for (const Wire w : kShownOrder) {
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("map") + wireName(w));
        fillChannelCombo(combo, channels, initial.nameFor(w));
        form->addRow(wireName(w), combo);
        // Stored by wire value, not by shown order. map() reads all kWireCount slots, so
        // kShownOrder has to name each wire.
        m_combos[std::size_t(w)] = combo;
    }
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

ChannelMap ChannelMapDialog::map() const
{
    ChannelMap map;
    for (int w = 0; w < kWireCount; ++w)
        map.setName(Wire(w), m_combos[std::size_t(w)]->currentData().toString());
    return map;
}

std::optional<ChannelMap> ChannelMapDialog::ask(const QStringList &channels, const ChannelMap &initial,
                                                        QWidget *parent)
{
    ChannelMapDialog dialog(channels, initial, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.map();
}

} // namespace kx
