#pragma once

#include "core/channel_map.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <optional>

class QComboBox;

namespace kx {

// Four choices, TCK, TMS, TDI and TDO, each one of the input's channels or
// none ("-", the bit stays low).
class ChannelMapDialog : public QDialog {
    Q_OBJECT
public:
    ChannelMapDialog(const QStringList &channels, const ChannelMap &initial, QWidget *parent = nullptr);

    ChannelMap map() const;
    QComboBox *comboFor(Wire wire) const { return m_combos[std::size_t(wire)]; }

    // The dialog, modal; nothing when cancelled.
    static std::optional<ChannelMap> ask(const QStringList &channels, const ChannelMap &initial,
                                                 QWidget *parent);

private:
    std::array<QComboBox *, kWireCount> m_combos{};
};

// Fills combo with the channels and "-" for none, selecting current.
void fillChannelCombo(QComboBox *combo, const QStringList &channels, const QString &current);
// The same for TRST or SRST, selecting the channel named like the line (as
// an import finds it: TRST, nTRST, any case), else none.
void fillResetLineCombo(QComboBox *combo, const QStringList &channels, ResetLine line);

} // namespace kx
