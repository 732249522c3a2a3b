#pragma once

#include "import/channel_map.h"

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
    ChannelMapDialog(const QStringList &channels, const import::ChannelMap &initial, QWidget *parent = nullptr);

    import::ChannelMap map() const;
    QComboBox *comboFor(import::Wire wire) const { return m_combos[std::size_t(wire)]; }

    // The dialog, modal; nothing when cancelled.
    static std::optional<import::ChannelMap> ask(const QStringList &channels, const import::ChannelMap &initial,
                                                 QWidget *parent);

private:
    std::array<QComboBox *, import::kWireCount> m_combos{};
};

// Fills combo with the channels and "-" for none, selecting current.
void fillChannelCombo(QComboBox *combo, const QStringList &channels, const QString &current);

} // namespace kx
