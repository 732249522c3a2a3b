#pragma once

namespace kxbench {

struct KestrixSideOptions {
    const char *device = nullptr; // the simulated sniffer's terminal, as com1
    const char *folder = nullptr; // where the scratch folder and settings go
    bool echo = false;            // tick "chkIfShowRxData"
    bool open = true;             // click "cmdOpenCom"
    bool analyzer = false;        // 视图 → 波形分析, following the capture
};

// The program's side: the real main window on the link the program makes,
// until the parent says exit.
int runKestrixSide(int argc, char **argv, const KestrixSideOptions &options);

// The floor an idle Qt program stands on: a bare widget of the main window's
// size, shown, with a 50 ms timer whose ticks do nothing. Its idle share is
// what Qt, the X connection and the kernel cost before Kestrix does anything.
int runBareQtSide(int argc, char **argv);

} // namespace kxbench
