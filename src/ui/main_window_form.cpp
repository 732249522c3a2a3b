/*
 * Keeps the main window's control places and hint texts in constant tables and finds places by
 * control name. The window's code asks for one place at a time, while the begin and end pairs let
 * a caller walk a whole table. The refusal text is put together here too, from counts the caller
 * passes in.
 */
#include "main_window_form.h"

#include <QtGlobal>

#include <cstring>
#include <iterator>

namespace kx::form {

namespace {

// Left, top, width and height, counted from the parent's corner. The status bar closes the client
// area exactly: 8190 + 345 = 8535, the client height in MainWindow, so the two must change
// together.
constexpr Placement kPlacements[] = {
    // The client area's frames and the status bar.
    {"Frame1", {90, 30, 12075, 3975}},
    {"Frame2", {90, 4110, 4905, 4035}},
    {"Frame3", {5100, 4110, 7065, 4035}},
    {"StatusBar", {0, 8190, 12240, 345}},
    // The tab control inside Frame3; its pages cover it whole.
    {"SSTab1", {150, 240, 6795, 3675}},
    {"Frame4", {150, 390, 6525, 2715}},
    {"txtJTAGlog", {120, 180, 6315, 2445}},
    {"cmdReAnalyze", {4260, 3180, 1125, 375}},
    {"cmdClear", {5460, 3180, 1155, 375}},
    {"Frame5", {120, 420, 4275, 3105}},
    {"txtReceiveData", {90, 210, 4065, 2355}},
    {"chkIfShowRxData", {2550, 2640, 1635, 285}},
    {"Frame6", {4500, 420, 2175, 3105}},
    // The port set-up inside Frame6.
    {"cmbComPort", {1020, 300, 1065, 300}},
    {"cmbBoudRate", {1020, 780, 1065, 300}},
    {"sldBitsCount", {180, 1170, 1935, 315}},
    {"chk2StopBits", {240, 1560, 1815, 225}},
    {"cmdOpenCom", {780, 2550, 1215, 405}},
    {"shpComStatus", {180, 2640, 285, 285}},
    {"Shape1", {360, 2700, 60, 90}},
    // Labels that size themselves: only their corner counts.
    {"Label5", {180, 360, 0, 0}},
    {"Label6", {180, 810, 0, 0}},
};

constexpr Hint kHints[] = {
    {"Frame1", "JTAG 时序显示窗口。"},
    {"Frame2", "JTAG TAP状态机信息显示栏。"},
    {"Frame6", "串口设置面板。"},
    {"cmdTMSLow", "给状态机发送逻辑 0"},
    {"cmdTMSHigh", "给状态机发送逻辑 1"},
    {"cmdResetTAP", "复位TAP状态机。"},
    {"cmdOpenCom", "打开串口。"},
    {"cmdClear", "清除所有日至。"},
    {"cmdReAnalyze", "根据时序生成JTAG操作日志。"},
    {"txtJTAGlog", "JTAG 动作日志。可以通过双击来实现清空。"},
    {"txtReceiveData", "双击接收数据文本框可以清除历史数据。"},
};

} // namespace

// Compares the text of the names and returns the first match. The reference points into the
// constant table and stays valid. qFatal() does not return, so no value is needed after it.
const TwipRect &placeOf(const char *name)
{
    for (const Placement &p : kPlacements)
        if (std::strcmp(p.name, name) == 0)
            return p.place;
    qFatal("no placement for %s", name);
}

const Placement *placementsBegin() { return std::begin(kPlacements); }
const Placement *placementsEnd() { return std::end(kPlacements); }
const Hint *hintsBegin() { return std::begin(kHints); }
const Hint *hintsEnd() { return std::end(kHints); }

QString refusedForSpaceText(qint64 held, qint64 refused)
{
    return QStringLiteral("采集文件写不进磁盘：%1 个采样暂存待写，%2 帧因无处存放被拒收（设备会重发）")
        .arg(held)
        .arg(refused);
}

} // namespace kx::form
