#pragma once

#include "gui/twips.h"
#include "tap/action_log.h"
#include "tap/tap_panel.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kxtest {

// The TAP frame and the log box as the main window places them, with the
// panel built into them.
class TapPanelTest : public ::testing::Test {
protected:
    TapPanelTest();

    void click(const char *button);
    void clickAll(std::initializer_list<const char *> buttons);
    QLabel *label(const char *name) const;
    // The text colour a label was given, or nothing while it shows the default.
    static std::optional<QColor> setColour(const QLabel *label);
    QStringList redLabels() const;

    QWidget host;
    QGroupBox *frame = nullptr;
    QPlainTextEdit *box = nullptr;
    QPushButton *clear = nullptr;
    std::unique_ptr<kx::ActionLog> log;
    std::unique_ptr<kx::TapPanel> panel;
};

constexpr const char *kReset = "cmdResetTAP";
constexpr const char *kOne = "cmdTMSHigh";
constexpr const char *kZero = "cmdTMSLow";

} // namespace kxtest
