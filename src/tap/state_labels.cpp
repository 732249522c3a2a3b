#include "state_labels.h"

#include "tap_layout.h"

#include <QColor>
#include <QLabel>

#include <algorithm>

namespace kx {

namespace {
const QColor kCurrentColour(0xFF, 0x00, 0x00);
const QColor kLeftColour(0x00, 0x00, 0x00);

void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// The boxes are sized for a font of 90-twip characters and 180-twip lines,
// and the connectors meet their edges, so a label keeps its box where the
// window's font fits it. A font with wider characters or taller lines (CJK
// fonts have tall ascents and descents) grows the box about its centre, so
// that no caption is ever cut; the connectors then stop at the grown edge.
QLabel *makeLabel(QWidget *frame, int state)
{
    const tap::StateRow &row = tap::kTapTable[static_cast<std::size_t>(state)];
    auto *label = new QLabel(QString::fromLatin1(row.name), frame);
    label->setObjectName(QString::fromLatin1(row.labelName));
    label->setAlignment(Qt::AlignCenter);
    QRect box = twipRect(tap::kLabelPlaces[static_cast<std::size_t>(state)]);
    const QSize need = label->sizeHint();
    const int wider = std::max(0, need.width() - box.width());
    const int taller = std::max(0, need.height() - box.height());
    box.adjust(-(wider + 1) / 2, -(taller + 1) / 2, wider / 2, taller / 2);
    label->setGeometry(box);
    return label;
}
} // namespace

StateLabels::StateLabels(QWidget *frame)
{
    for (int s = 0; s < tap::kStateCount; ++s)
        m_labels[static_cast<std::size_t>(s)] = makeLabel(frame, s);
    setTextColour(label(tap::TestLogicReset), kCurrentColour);
}

QVector<QRect> StateLabels::boxes() const
{
    QVector<QRect> out;
    for (const QLabel *l : m_labels)
        out.push_back(l->geometry());
    return out;
}

void StateLabels::show(const TapStep &step)
{
    if (step.to != step.from)
        setTextColour(label(step.from), kLeftColour);
    setTextColour(label(step.to), kCurrentColour);
}

} // namespace kx
