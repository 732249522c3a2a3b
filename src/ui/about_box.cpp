/*
 * Builds the modal about dialog from labels and rules at fixed twip positions, with one label
 * acting as a link. The link's colour is driven from two places: eventFilter() turns it red when
 * the mouse moves over the label, and mouseMoveEvent() turns it blue again over the bare form. A
 * left click released on the label opens the site through the UrlOpener.
 */
#include "about_box.h"

#include "core/url_opener.h"
#include "gui/twips.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>

namespace kx {

// The link label shows only the host of this address; a click opens the whole of it.
const QUrl AboutBox::kSite(QStringLiteral("https://kestrix.example.org/forum"));

namespace {
constexpr int kClientWidthTwips = 7260;
constexpr int kClientHeightTwips = 4545;
const QColor kLinkBlue(0x00, 0x00, 0xFF);
const QColor kLinkRed(0xFF, 0x00, 0x00);

QFrame *rule(QWidget *parent, const char *name, const TwipRect &place)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    placeTwips(f, place);
    return f;
}

// Changes a copy of the label's palette, so its other colours stay as they were.
void colourText(QLabel *l, const QColor &c)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}
} // namespace

// CustomizeWindowHint switches off the default title-bar hints, so just the title and the close
// button named here are asked for.
AboutBox::AboutBox(UrlOpener &urls, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_urls(urls)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("关于我们"));
    setModal(true);
    setFixedSize(tw(kClientWidthTwips), tw(kClientHeightTwips));
    // Without tracking, moves arrive only while a button is held, and the link would stay red
    // after the pointer left it.
    setMouseTracking(true);

    QLabel *name = autoSizeLabel(this, "Label1", QStringLiteral("Kestrix"), 420, 240);
    QFont big(QStringLiteral("Arial Black"));
    // The list replaces the single family given above; Qt tries the names in order until one is
    // installed.
    big.setFamilies({QStringLiteral("Arial Black"), QStringLiteral("DejaVu Sans")});
    big.setPointSize(24);
    big.setBold(true);
    // Has to follow setBold(), which sets the weight itself and would bring Black back down to
    // Bold.
    big.setWeight(QFont::Black);
    big.setItalic(true);
    name->setFont(big);
    // The label was sized before it had this font, so it is measured again.
    name->adjustSize();
    colourText(name, kLinkBlue);

    rule(this, "Frame1", {330, 990, 6615, 30});
    autoSizeLabel(this, "Label3", QStringLiteral("Made by the Kestrix developers · Kestrix Bench Tools"), 2190, 1260);
    autoSizeLabel(this, "Label4", QStringLiteral("Copyright © 2026 Kestrix developers. All rights reserved."), 3900, 1650);
    rule(this, "Frame2", {330, 3510, 6615, 30});
    autoSizeLabel(this, "Label5", QStringLiteral("Version 1.00 beta"), 360, 3720);

    m_label2 = autoSizeLabel(this, "Label2", kSite.host(), 5040, 3720);
    QFont song(QStringLiteral("SimSun"));
    song.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    song.setPointSize(9);
    song.setUnderline(true);
    m_label2->setFont(song);
    m_label2->setToolTip(QStringLiteral("欢迎到 Kestrix 在线讨论区交流使用心得"));
    m_label2->setCursor(Qt::PointingHandCursor);
    // The label needs tracking of its own, or hovering without a pressed button would send no move
    // to the filter.
    m_label2->setMouseTracking(true);
    m_label2->installEventFilter(this);
    colourText(m_label2, kLinkBlue);

    m_label2->adjustSize(); // again, in its own font
    // Each label sizes itself; the makers' and rights lines end at the right margin.
    for (const char *n : {"Label3", "Label4"}) {
        QLabel *l = findChild<QLabel *>(QString::fromLatin1(n));
        // In twips, a label at 2190 that is 5000 wide would end at 7190, so it moves left to 6960
        // - 5000 = 1960. One 6800 wide would land at 160 and is held at 360 instead, letting its
        // end pass the margin.
        const int right = tw(6960);
        if (l->x() + l->width() > right)
            l->move(qMax(tw(360), right - l->width()), l->y());
    }
}

void AboutBox::setLinkColor(const QColor &c) { colourText(m_label2, c); }

// Acts on the release, and only inside the label, so pressing on the link and dragging off it
// before letting go opens nothing. The event is not consumed here; the base class decides what is
// returned.
bool AboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label2) {
        if (event->type() == QEvent::MouseMove)
            setLinkColor(kLinkRed);
        else if (event->type() == QEvent::MouseButtonRelease &&
                 static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
                 m_label2->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
            m_urls.openUrl(kSite);
    }
    return QDialog::eventFilter(watched, event);
}

void AboutBox::mouseMoveEvent(QMouseEvent *event)
{
    // Moves over the labels and rules reach the form too; only its bare area counts.
    if (!childAt(event->position().toPoint()))
        setLinkColor(kLinkBlue);
    QDialog::mouseMoveEvent(event);
}

} // namespace kx
