#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

class QFrame;
class QTabBar;

namespace kx {

// A tab control whose pages cover the whole control, tab strip included, so
// that the controls on a page are placed in the control's own coordinates,
// as the layout gives them. Tabs are numbered from 0.
class TabControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabHeightTwips = 345;

    TabControl(const QStringList &captions, QWidget *parent = nullptr);

    QWidget *page(int tab) const { return m_pages.value(tab); }
    int currentTab() const;
    void setTab(int tab);
    QTabBar *tabBar() const { return m_bar; }

Q_SIGNALS:
    // A tab was selected.
    void tabClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPage(int tab);

    QTabBar *m_bar = nullptr;
    QFrame *m_panel = nullptr;
    QVector<QWidget *> m_pages;
};

} // namespace kx
