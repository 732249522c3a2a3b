// Shows the analyzer window on a capture, for looking at it under Xvfb:
//   show_analyzer FILE.jtg [--spp X] [--at SAMPLE] [--row N] [--gap] [--size WxH]
//   show_analyzer --demo FILE.jtg   writes a short scripted JTAG session first
#include "view/analyzer_canvas.h"
#include "view/analyzer_window.h"

#include "core/settings_store.h"
#include "core/working_capture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

// A probe's traffic: TMS and TDI change with TCK low, taken on the rise.
struct Script {
    QByteArray out;
    // Appends one TCK cycle as four samples, two low then two high, with TMS in bit 0, TDO in bit
    // 1, TDI in bit 2 and TCK in bit 3. TMS and TDO set give 3, 3, 11, 11.
    void clock(bool tms, bool tdi = false, bool tdo = false)
    {
        const char v = static_cast<char>((tms ? 1 : 0) | (tdo ? 2 : 0) | (tdi ? 4 : 0));
        out.append(v).append(v).append(static_cast<char>(v | 8)).append(static_cast<char>(v | 8));
    }
    // Expects the TAP in Run-Test/Idle and leaves it there. One clock with TMS high selects the
    // data path, a second the instruction path; two low ones then reach the shift state. Bits go
    // least significant first, the last with TMS high to leave the shift, and a high then a low
    // pass through Update back to idle.
    void scan(bool ir, quint64 tdi, int bits, quint64 tdo)
    {
        clock(true);
        if (ir)
            clock(true);
        clock(false);
        clock(false);
        for (int i = 0; i < bits; ++i)
            clock(i + 1 == bits, (tdi >> (i % 64)) & 1, (tdo >> (i % 64)) & 1);
        clock(true);
        clock(false);
    }
};

QByteArray demo()
{
    Script s;
    // Five clocks with TMS high are enough to reach Test-Logic-Reset from any state; the low one
    // after the loop enters Run-Test/Idle, where scan() has to start.
    for (int i = 0; i < 6; ++i)
        s.clock(true);
    s.clock(false);
    s.scan(false, 0, 32, 0x4BA00477);
    for (int i = 0; i < 4; ++i)
        s.clock(false);
    s.scan(true, 0xE, 4, 0x1);
    s.scan(false, 0x12345678, 32, 0x0);
    for (int r = 0; r < 40; ++r) {
        s.scan(true, 0x8, 4, 0x1);
        s.scan(false, 0xA5A5u ^ static_cast<quint64>(r), 16, 0x5A5Au + static_cast<quint64>(r));
        for (int i = 0; i < 3 + r % 5; ++i)
            s.clock(false);
    }
    // Sample 600 opens clock 150, counted from 0, which carries bit 8 of the 16-bit data scan in
    // the loop's second round.
    s.out[600] = static_cast<char>(s.out[600] | 0x10); // a gap, as the firmware marks one
    return s.out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--demo")) {
        QFile f(args.value(1));
        if (!f.open(QIODevice::WriteOnly) || f.write(demo()) < 0)
            return 1;
        return 0;
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: show_analyzer FILE.jtg [--spp X] [--at SAMPLE] [--row N] [--gap]\n");
        return 2;
    }
    kx::WorkingCapture capture;
    QString error;
    if (!capture.adopt(args.value(0), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    kx::IniSettingsStore settings;
    kx::view::AnalyzerWindow window(capture, settings);
    const int size = args.indexOf(QLatin1String("--size"));
    // Without --size the index is -1 and this splits the first argument, the file name; the test
    // of size below discards that result.
    const QStringList wh = args.value(size + 1).split(QLatin1Char('x'));
    window.resize(size >= 0 && wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize(1500, 560));
    window.move(20, 20);
    window.showAndRaise();
    QTimer::singleShot(1500, &window, [&] {
        kx::view::AnalyzerCanvas *canvas = window.canvas();
        if (args.contains(QLatin1String("--gap")))
            window.findChild<QCheckBox *>(QStringLiteral("gapBit"))->setChecked(true);
        const int row = args.indexOf(QLatin1String("--row"));
        if (row >= 0) {
            const QModelIndex index = window.scanList()->model()->index(args.value(row + 1).toInt(), 0);
            emit window.scanList()->clicked(index);
        }
        const int spp = args.indexOf(QLatin1String("--spp"));
        const int at = args.indexOf(QLatin1String("--at"));
        if (spp >= 0) {
            kx::view::Viewport v = canvas->viewport();
            v.samplesPerPixel = args.value(spp + 1).toDouble();
            canvas->showViewport(v);
        }
        // The viewport is read again here, so --at moves the view already scaled by --spp,
        // whatever their order on the command line.
        if (at >= 0) {
            kx::view::Viewport v = canvas->viewport();
            v.left = args.value(at + 1).toDouble();
            canvas->showViewport(v);
        }
        // Set after the zoom and the move so that the markers are placed by the final view: 1000
        // pixels wide, they go at x 300 and 600.
        canvas->setMarker(false, static_cast<std::int64_t>(canvas->viewport().xToSample(canvas->viewport().width * 0.3)));
        canvas->setMarker(true, static_cast<std::int64_t>(canvas->viewport().xToSample(canvas->viewport().width * 0.6)));
    });
    return app.exec();
}
