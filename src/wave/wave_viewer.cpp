#include "wave_viewer.h"

#include "core/app_settings.h"
#include "core/working_capture.h"
#include "core/status_panels.h"
#include "core/tick_source.h"
#include "gui/hints.h"
#include "gui/twips.h"
#include "guide_line.h"
#include "wave_geometry.h"
#include "wave_refresh.h"
#include "wave_view.h"

#include <QCheckBox>
#include <optional>
#include <QFileInfo>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

namespace kx {

namespace {
constexpr int kRefreshMs = 50;
const QString kZoomHint = QStringLiteral("PageUp/PageDown 放大/缩小 显示比例");
const QString kCannotOpen = QStringLiteral("无法打开采集文件");

struct LabelPlace {
    const char *name;
    const char *caption;
    TwipRect place;
};
// The signal names stand left of the view, beside their rows.
constexpr LabelPlace kSignalLabels[] = {
    {"Label4", "TMS", {150, 600, 270, 180}},
    {"Label3", "TDO", {150, 1300, 270, 180}},
    {"Label2", "TDI", {150, 2000, 270, 180}},
    {"Label1", "TCK", {150, 2700, 270, 180}},
};
constexpr TwipRect kViewPlace{600, 270, wave::kViewWidth, wave::kViewHeight};
constexpr TwipRect kScrollPlace{600, 3270, 11355, 285};
constexpr TwipRect kZoomLabelPlace{210, 3300, 180, 180};
constexpr TwipRect kShowValuePlace{570, 3630, 3615, 255};

// The thumb's place and size on screen.
QRect thumbRect(const QScrollBar *bar)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
}

// A scroll bar whose range may change without the repaint Qt would do: the
// one who changes it decides. (Turning updates off and on again does not
// serve: turning them on repaints the whole bar.)
class QuietBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    bool quiet = false;

protected:
    void sliderChange(SliderChange change) override
    {
        if (quiet && change == SliderRangeChange)
            return;
        QScrollBar::sliderChange(change);
    }
};

// positionBar as the refresh sees it. While the capture grows its range moves
// on every tick; the bar repaints only when that moves its thumb by a pixel.
class BarControl : public wave::ScrollControl {
public:
    explicit BarControl(QuietBar *bar) : m_bar(bar) {}
    bool isEnabled() const override { return m_bar->isEnabled(); }
    void setEnabled(bool on) override
    {
        if (m_bar->isEnabled() != on)
            m_bar->setEnabled(on);
    }
    qint32 minimum() const override { return m_bar->minimum(); }
    void setMinimum(qint32 v) override { quietly([&] { m_bar->setMinimum(v); }); }
    qint32 maximum() const override { return m_bar->maximum(); }
    void setMaximum(qint32 v) override { quietly([&] { m_bar->setMaximum(v); }); }
    qint32 value() const override { return m_bar->value(); }
    void setValue(qint32 v) override { m_bar->setValue(v); }

private:
    template <typename Change> void quietly(Change change)
    {
        const QRect before = thumbRect(m_bar);
        const int value = m_bar->value();
        m_bar->quiet = true;
        change();
        m_bar->quiet = false;
        if (thumbRect(m_bar) != before || m_bar->value() != value)
            m_bar->update();
    }

    QuietBar *m_bar;
};

// The sample count changes on every tick while capturing; nobody reads a
// number that changes twenty times a second.
constexpr qint64 kLengthPanelMs = 200;
} // namespace

struct WaveViewer::Impl : wave::RefreshHost {
    Impl(QGroupBox *frame, AppSettings &settings, WorkingCapture &capture, StatusPanels &status,
         HintHub &hints);

    wave::ScrollControl &scrollBar() override { return barControl; }
    wave::TraceCanvas &canvas() override;
    void drawBackground() override;
    bool showValues() const override { return showValueBox->isChecked(); }

    void onKeyReleased(wave::ZoomKey key);
    void onMouseMoved(double xTwips);
    void showLength(const wave::WaveRefresh::Outcome &outcome);

    AppSettings &settings;
    StatusPanels &status;
    HintHub &hints;
    wave::WaveView *view;
    wave::GuideLine *guide;
    QuietBar *positionBar;
    QLabel *zoomLabel;
    QCheckBox *showValueBox;
    QTimer *refreshTimer;
    BarControl barControl;
    wave::WaveRefresh refresh;
    TickSource *ticks = nullptr;
    std::optional<quint32> lengthShownAt; // on ticks
    qint64 lastLength = -2;
    int backgroundZoom = -1; // the zoom of the background the view shows alone; -1 none
    QSize backgroundPixels;
    int labelZoom = -1;      // the zoom zoomLabel was last sized for
    QString lengthText;      // the length panel's text for lengthOfText
    qint64 lengthOfText = -2;
};

WaveViewer::Impl::Impl(QGroupBox *frame, AppSettings &settings, WorkingCapture &capture,
                       StatusPanels &status, HintHub &hints)
    : settings(settings), status(status), hints(hints), view(new wave::WaveView(frame)),
      guide(new wave::GuideLine(view)), positionBar(new QuietBar(Qt::Horizontal, frame)),
      zoomLabel(autoSizeLabel(frame, "labViewBy", QStringLiteral("X1"), kZoomLabelPlace.left,
                              kZoomLabelPlace.top)),
      showValueBox(new QCheckBox(QStringLiteral("显示数值"), frame)), refreshTimer(new QTimer(view)),
      barControl(positionBar), refresh(settings, capture, *this)
{
    placeTwips(view, kViewPlace);
    guide->hide();
    positionBar->setObjectName(QStringLiteral("fsbViewPos"));
    positionBar->setRange(1, 1);
    // Opaque, so moving it repaints the bar alone and not the frame beneath.
    positionBar->setAutoFillBackground(true);
    placeTwips(positionBar, kScrollPlace);
    showValueBox->setObjectName(QStringLiteral("chkIfShowValue"));
    placeTwips(showValueBox, kShowValuePlace);
    for (const LabelPlace &l : kSignalLabels)
        autoSizeLabel(frame, l.name, QString::fromLatin1(l.caption), l.place.left, l.place.top);
    refreshTimer->setObjectName(QStringLiteral("ReadTimer"));
    refreshTimer->setInterval(kRefreshMs);
}

void WaveViewer::Impl::drawBackground()
{
    refresh.forgetPicture();
    const int s = settings.waveSize;
    // An empty capture asks for the background at every tick; the view keeps
    // its picture, so it is laid again only when traces or another zoom or
    // size came in between. Idle ticks then cost next to nothing.
    if (backgroundZoom != s || backgroundPixels != view->size()) {
        view->clear();
        for (int x : wave::gridXs(s, wave::kViewWidth))
            view->line(x, 0, x, wave::kViewHeight, wave::kGridColour);
        view->flush();
        backgroundZoom = s;
        backgroundPixels = view->size();
    }
    if (labelZoom != s) {
        zoomLabel->setText(wave::zoomLabel(s));
        zoomLabel->adjustSize();
        labelZoom = s;
    }
    guide->hide();
}

wave::TraceCanvas &WaveViewer::Impl::canvas()
{
    // Whoever takes the canvas draws on it: the background is no longer all it shows.
    backgroundZoom = -1;
    return *view;
}

void WaveViewer::Impl::onKeyReleased(wave::ZoomKey key)
{
    settings.waveSize = qint16(wave::zoomOnKeyRelease(settings.waveSize, key));
    drawBackground();
}

void WaveViewer::Impl::onMouseMoved(double xTwips)
{
    const int x = wave::guideX(xTwips, settings.waveSize);
    guide->setPoints(x, 0, x, wave::kViewHeight);
    guide->show();
    hints.showHint(kZoomHint);
}

void WaveViewer::Impl::showLength(const wave::WaveRefresh::Outcome &outcome)
{
    if (outcome.recreated)
        status.setPanelText(kLinkPanel, QStringLiteral("采集文件 %1 已被移走或删除，已重新创建")
                                            .arg(QFileInfo(outcome.path).fileName()));
    // The text is formed again only when the count moved: most ticks see the same one.
    if (outcome.length != lengthOfText || lengthText.isEmpty()) {
        lengthText = outcome.length < 0 ? kCannotOpen : QStringLiteral("%1 个采样").arg(outcome.length);
        lengthOfText = outcome.length;
    }
    const QString &text = lengthText;
    // While the count moves it is shown five times a second; once it rests,
    // at the next tick.
    const bool growing = lastLength >= 0 && outcome.length > lastLength;
    lastLength = outcome.length;
    if (status.panelText(kLengthPanel) == text)
        return;
    // Unsigned, so that the tick count's wrap after 49.7 days costs nothing.
    const auto now = quint32(ticks->tickCount());
    if (growing && lengthShownAt && now - *lengthShownAt < quint32(kLengthPanelMs))
        return;
    status.setPanelText(kLengthPanel, text);
    lengthShownAt = now;
}

void WaveViewer::setTicks(TickSource *ticks)
{
    static SystemTickSource system;
    d->ticks = ticks ? ticks : &system;
}

WaveViewer::WaveViewer(QGroupBox *frame, AppSettings &settings, WorkingCapture &capture,
                       StatusPanels &status, HintHub &hints, QObject *parent)
    : QObject(parent), d(new Impl(frame, settings, capture, status, hints))
{
    setTicks(nullptr);
    connect(d->view, &wave::WaveView::keyReleased, this,
            [this](wave::ZoomKey key) { d->onKeyReleased(key); });
    connect(d->view, &wave::WaveView::mouseMovedTo, this,
            [this](double x) { d->onMouseMoved(x); });
    connect(d->showValueBox, &QCheckBox::clicked, this, [this] { d->drawBackground(); });
    connect(d->positionBar, &QScrollBar::valueChanged, this, [this] { d->drawBackground(); });
    connect(d->refreshTimer, &QTimer::timeout, this, &WaveViewer::refreshTick);
    connect(d->view, &wave::WaveView::doubleClicked, this, &WaveViewer::viewDoubleClicked);
}

WaveViewer::~WaveViewer() { delete d; }

void WaveViewer::hideGuide() { d->guide->hide(); }

void WaveViewer::drawBackground() { d->drawBackground(); }

void WaveViewer::start() { d->refreshTimer->start(); }

void WaveViewer::refreshTick()
{
    const wave::WaveRefresh::Outcome outcome = d->refresh.tick();
    d->view->flush();
    d->showLength(outcome);
}

} // namespace kx
