#pragma once

#include "gui/twips.h"

#include <QString>

// The main window as data: where each control stands (twips inside the
// parent named, as the layout gives them) and every text it shows. The
// window's code and its tests both read these.
namespace kx::form {

struct Placement {
    const char *name;
    TwipRect place;
};

// Finds a control's place; a name the table lacks is a programming error.
const TwipRect &placeOf(const char *name);
// Every placed control, for the tests that check the layout.
const Placement *placementsBegin();
const Placement *placementsEnd();

struct Hint {
    const char *control;
    const char *text;
};
const Hint *hintsBegin();
const Hint *hintsEnd();

// Captions and texts. The window's caption and the menus.
inline const QString kAppTitle = QStringLiteral("Kestrix");
inline const QString kFileMenu = QStringLiteral("文件(&F)");
inline const QString kNewItem = QStringLiteral("新建(&N)");
inline const QString kOpenItem = QStringLiteral("打开(&O)");
inline const QString kSaveItem = QStringLiteral("保存(&S)");
inline const QString kSaveAsItem = QStringLiteral("另存为(&E)");
inline const QString kExitItem = QStringLiteral("退出(&X)");
inline const QString kHelpMenu = QStringLiteral("帮助(&H)");
inline const QString kAboutItem = QStringLiteral("关于(&A)");
inline const QString kViewMenu = QStringLiteral("视图(&V)");
inline const QString kAnalyzerItem = QStringLiteral("波形分析(&W)");

// Frames, tabs and the controls of the information area.
inline const QString kWaveFrame = QStringLiteral("Wave Viewer");
inline const QString kTapFrame = QStringLiteral("TAP Status Machine");
inline const QString kInfoFrame = QStringLiteral("Info");
inline const QString kTapFrameTip = QStringLiteral("TAP状态机显示面板");
inline const QString kLogTab = QStringLiteral("JTAG Log");
inline const QString kCommandTab = QStringLiteral("Command");
inline const QString kRs232Tab = QStringLiteral("RS232");
inline const QString kActionLogTip = QStringLiteral("JTAG 动作日至");
inline const QString kAnalyzeButton = QStringLiteral("分  析");
inline const QString kClearButton = QStringLiteral("清  除");
inline const QString kEchoFrame = QStringLiteral("RXD Info");
inline const QString kEchoTip = QStringLiteral("收到的串口数据包");
inline const QString kShowEcho = QStringLiteral("显示收到的数据");
inline const QString kPortFrame = QStringLiteral("Option");

// The port set-up.
inline const QString kPortLabel = QStringLiteral("端口");
inline const QString kPortTip = QStringLiteral("串口号");
inline const QString kBaudLabel = QStringLiteral("波特率");
inline const QString kBaudTip = QStringLiteral("通信波特率");
inline const QString kDataBitsTip = QStringLiteral("通信数据位数");
inline const QString kTwoStopBits = QStringLiteral("2 Stop bits");
inline const QString kTwoStopBitsTip = QStringLiteral("使用2停止位");
inline const QString kOpenPort = QStringLiteral("打开串口");
inline const QString kClosePort = QStringLiteral("关闭串口");
inline const QString kPortFailure = QStringLiteral("串口不存在或者已经被打开！");

// What the window says about the capture file in panel 2 while the disk
// refuses it and frames are turned away.
QString refusedForSpaceText(qint64 held, qint64 refused);

} // namespace kx::form
