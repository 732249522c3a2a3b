/*
 * Shows one of several stacked pages beneath a strip of tabs. A click and setTab both go through
 * the tab bar, whose change signal swaps the pages and then emits tabClicked.
 */
#include "tab_control.h"

#include "gui/twips.h"

#include <QFrame>
#include <QTabBar>

namespace kx {

TabControl::TabControl(const QStringList &captions, QWidget *parent) : QWidget(parent)
{
    m_panel = new QFrame(this);
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setFrameShadow(QFrame::Raised);
    for (int i = 0; i < captions.size(); ++i) {
        auto *p = new QWidget(this);
        p->setObjectName(QStringLiteral("SSTab1Page%1").arg(i));
        p->hide();
        m_pages.push_back(p);
    }
    m_bar = new QTabBar(this);
    m_bar->setObjectName(QStringLiteral("SSTab1Tabs"));
    m_bar->setExpanding(true);
    m_bar->setDrawBase(false);
    for (const QString &c : captions)
        m_bar->addTab(c);
    m_bar->raise();
    // Connected after the tabs are added: the first tab becomes current on its own, and tabClicked
    // must not fire for that. showPage(0) below does the rest.
    connect(m_bar, &QTabBar::currentChanged, this, [this](int tab) {
        showPage(tab);
        Q_EMIT tabClicked();
    });
    showPage(0);
}

int TabControl::currentTab() const { return m_bar->currentIndex(); }

void TabControl::setTab(int tab) { m_bar->setCurrentIndex(tab); }

void TabControl::showPage(int tab)
{
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == tab);
    // The pages cover the strip too, so the bar must lie on top to be seen and clicked.
    m_bar->raise();
}

void TabControl::resizeEvent(QResizeEvent *)
{
    const int barHeight = tw(kTabHeightTwips);
    m_bar->setGeometry(0, 0, width(), barHeight);
    m_panel->setGeometry(0, barHeight - 1, width(), height() - barHeight + 1);
    for (QWidget *p : m_pages)
        p->setGeometry(0, 0, width(), height());
}

} // namespace kx
