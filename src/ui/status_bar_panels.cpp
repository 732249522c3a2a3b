#include "status_bar_panels.h"

#include "gui/twips.h"

#include <QLabel>
#include <QStatusBar>

namespace kx {

StatusBarPanels::StatusBarPanels(QStatusBar *bar)
{
    bar->setSizeGripEnabled(false);
    for (int i = 1; i <= kPanelCount; ++i) {
        auto *label = new QLabel(bar);
        label->setObjectName(QStringLiteral("StatusBarPanel%1").arg(i));
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        if (i == 1) {
            // A long hint must not push the other panels aside.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            bar->addWidget(label, 1);
        } else {
            label->setFixedWidth(tw(kFixedPanelTwips));
            bar->addPermanentWidget(label);
        }
        m_panels.push_back(label);
    }
}

void StatusBarPanels::setPanelText(int panel, const QString &text)
{
    if (panel < 1 || panel > kPanelCount)
        return;
    QLabel *label = m_panels[panel - 1];
    // The same words again change no pixel; a panel is not laid out anew for them.
    if (label->text() == text)
        return;
    label->setText(text);
    label->setToolTip(text); // the narrow panels cut long texts
}

QString StatusBarPanels::panelText(int panel) const
{
    if (panel < 1 || panel > kPanelCount)
        return {};
    return m_panels[panel - 1]->text();
}

} // namespace kx
