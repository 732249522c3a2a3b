/*
 * Builds the frame, log box and clear button under one host widget, connects the action log and
 * the panel to them, and shows the host. Tests then drive the panel with simulated clicks and read
 * label colours back from the widgets' palettes, with buttons and labels found by object name.
 */
#include "tap_panel_fixture.h"

#include "tap/tap_table.h"

#include <QTest>

namespace kxtest {

TapPanelTest::TapPanelTest()
{
    frame = new QGroupBox(QStringLiteral("TAP Status Machine"), &host);
    frame->setObjectName(QStringLiteral("Frame2"));
    kx::placeTwips(frame, {90, 4110, 4905, 4035});
    box = new QPlainTextEdit(&host);
    box->setObjectName(QStringLiteral("txtJTAGlog"));
    box->setReadOnly(true);
    kx::placeTwips(box, {5100, 4110, 6315, 2445});
    clear = new QPushButton(QStringLiteral("清  除"), &host);
    clear->setObjectName(QStringLiteral("cmdClear"));
    kx::placeTwips(clear, {5100, 6700, 1155, 375});
    host.resize(kx::tw(12240), kx::tw(8535));
    log = std::make_unique<kx::ActionLog>(box);
    // The panel takes the log by reference, so the log is made first; being declared later, the
    // panel is also destroyed first.
    panel = std::make_unique<kx::TapPanel>(frame, *log, clear);
    host.show();
}

void TapPanelTest::click(const char *button)
{
    auto *b = frame->findChild<QPushButton *>(QString::fromLatin1(button));
    // The assertion leaves only this function, so a caller carries on after a missing button.
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
}

void TapPanelTest::clickAll(std::initializer_list<const char *> buttons)
{
    for (const char *b : buttons)
        click(b);
}

QLabel *TapPanelTest::label(const char *name) const
{
    return frame->findChild<QLabel *>(QString::fromLatin1(name));
}

std::optional<QColor> TapPanelTest::setColour(const QLabel *label)
{
    // The attribute is set once a widget has been given a palette of its own. Without this check,
    // a label given black could not be told from one showing a black default.
    if (!label->testAttribute(Qt::WA_SetPalette))
        return std::nullopt;
    return label->palette().color(QPalette::WindowText);
}

QStringList TapPanelTest::redLabels() const
{
    QStringList red;
    for (const kx::tap::StateRow &row : kx::tap::kTapTable) {
        const QLabel *l = label(row.labelName);
        // An unset colour is an empty optional and never equals red.
        if (l && setColour(l) == QColor(0xFF, 0, 0))
            red << l->objectName();
    }
    return red;
}

} // namespace kxtest
