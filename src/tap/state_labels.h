#pragma once

#include "tap_simulator.h"

#include <QRect>
#include <QVector>

#include <array>

class QLabel;
class QWidget;

namespace kx {

// The sixteen state labels of the diagram. The current state's caption is
// red; a state the machine leaves turns black; the others keep the platform's
// label colour until a step reaches them.
class StateLabels {
public:
    explicit StateLabels(QWidget *frame);
    void show(const TapStep &step);
    QVector<QRect> boxes() const; // where the captions stand, in the frame
    QLabel *label(int state) const { return m_labels[static_cast<std::size_t>(state)]; }

private:
    std::array<QLabel *, tap::kStateCount> m_labels{}; // owned by the frame
};

} // namespace kx
