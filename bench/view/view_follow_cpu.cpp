// The CPU the analyzer window costs while it follows a capture that grows at
// the serial line's pace, on a real X server (a private Xvfb) beside the
// main window, as at the bench: the main window alone following the
// capture, then with the analyzer window open and following it too,
// measured with getrusage in the same run. The capture is a host's JTAG
// traffic, so that the analyzer window's figure includes its decode.
//   KX_VIEW_FOLLOW_SECONDS  seconds per case (default 10)
//   view_follow_cpu --write PATH SAMPLES   only writes such a capture
//   KX_VIEW_FOLLOW_OFFSCREEN=1  on the offscreen platform instead (no Xvfb)
#include "process_rounds.h"

#include "headless_seams.h"

#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/tick_source.h"
#include "core/working_capture.h"
#include "link/link.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstdint>
#include <string>

namespace {

constexpr int kTickMs = 50;
constexpr qint64 kSamplesPerSecond = 25600; // 256000 baud, a sample a byte: more than any frame format carries

// A host's sessions with a two-device chain, over and over, each cycle TCK
// low then high with the levels set while it is low: reset, the chain's
// IDCODEs with ones behind them, an IR scan loading an instruction into the
// first device and BYPASS into the second, a 32-bit data scan through them.
class SessionStream {
public:
    SessionStream()
    {
        const std::uint64_t idcodes = 0x4BA00477ull | (0x06BA5093ull << 32);
        for (std::uint32_t round = 1; round <= kRounds; ++round) {
            tms("111110100");
            for (int i = 0; i < 96; ++i)
                cycle(i == 95, true, i < 64 ? ((idcodes >> i) & 1) : true);
            tms("101100");
            const std::uint32_t ir = 0x1F0 | (round & 0x7); // never all ones in the first device
            for (int i = 0; i < 9; ++i)
                cycle(i == 8, (ir >> i) & 1, i == 0 || i == 4);
            tms("1100");
            std::uint32_t data = round * 2654435761u;
            for (int i = 0; i < 33; ++i)
                cycle(i == 32, (data >> (i % 32)) & 1, (data >> ((i + 7) % 32)) & 1);
            tms("10");
            for (int i = 0; i < int(round % 5); ++i)
                cycle(false); // a while in Run-Test/Idle
        }
    }
    // The next samples of the stream into out.
    void fill(QByteArray &out)
    {
        for (char &c : out) {
            c = m_pattern[m_at];
            m_at = (m_at + 1) % m_pattern.size();
        }
    }

private:
    static constexpr std::uint32_t kRounds = 64;
    void cycle(bool tms, bool tdi = false, bool tdo = false)
    {
        const char levels = char((tms ? 1 : 0) | (tdo ? 2 : 0) | (tdi ? 4 : 0));
        m_pattern.append(levels).append(char(levels | 8));
    }
    void tms(const char *levels)
    {
        for (const char *p = levels; *p; ++p)
            cycle(*p == '1');
    }
    QByteArray m_pattern;
    qsizetype m_at = 0;
};

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The share of a core the process takes while the main window (and the
// analyzer window, withAnalyzer) follow the program's capture as it grows;
// -1 when the window cannot be shown.
double run(bool withAnalyzer, int seconds, const QString &folder)
{
    kx::headless::MemoryStore store;
    kx::SystemTickSource ticks;
    kx::ScratchFolder scratch(folder + QStringLiteral("/TempData"), folder + QStringLiteral("/cache"));
    kx::Program program(store, ticks, scratch);
    scratch.prepare();
    program.initialise();
    kx::headless::QuietDialogs dialogs;
    auto window = std::make_unique<kx::MainWindow>(program, kx::WindowSeams{&dialogs, nullptr, {}});
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return -1;
    if (withAnalyzer)
        window->showAnalyzer();
    kx::WorkingCapture &capture = program.capture;
    SessionStream stream;
    QByteArray batch(static_cast<int>(kSamplesPerSecond * kTickMs / 1000), '\0');
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        stream.fill(batch);
        capture.append(batch.constData(), batch.size());
        capture.poll();
    });
    // The windows settle (first paints, the analyzer's first index) before
    // the measure starts.
    QTest::qWait(500);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    tick.start();
    loop.exec();
    const double share = 100.0 * (cpuSeconds() - cpu0) / (double(wall.elapsed()) * 1e-3);
    tick.stop();
    window->closeUnasked();
    window.reset();
    scratch.cleanUp();
    return share;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--write") {
        QByteArray samples(static_cast<qsizetype>(std::atoll(argv[3])), '\0');
        SessionStream().fill(samples);
        FILE *out = std::fopen(argv[2], "wb");
        const bool ok = out && std::fwrite(samples.constData(), 1, std::size_t(samples.size()), out) == std::size_t(samples.size());
        return out && std::fclose(out) == 0 && ok ? 0 : 1;
    }
    const char *offscreen = getenv("KX_VIEW_FOLLOW_OFFSCREEN");
    kxbench::XServer x;
    std::string where = "offscreen";
    if (!(offscreen && *offscreen == '1')) {
        std::string why;
        if (!x.start(why)) {
            std::fprintf(stderr, "view_follow_cpu: %s\n", why.c_str());
            return 1;
        }
        where = std::string("Xvfb on ") + getenv("DISPLAY");
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    const char *env = getenv("KX_VIEW_FOLLOW_SECONDS");
    const int seconds = env ? std::max(1, atoi(env)) : 10;
    QTemporaryDir dir;
    const double alone = run(false, seconds, dir.filePath(QStringLiteral("alone")));
    const double open = run(true, seconds, dir.filePath(QStringLiteral("open")));
    if (alone < 0 || open < 0) {
        std::fprintf(stderr, "view_follow_cpu: the main window was not shown\n");
        return 1;
    }
    std::printf("capture growing by %lld samples/s, a tick every %d ms, %d s each, %s:\n",
                static_cast<long long>(kSamplesPerSecond), kTickMs, seconds, where.c_str());
    std::printf("  the main window following:            %5.2f%% of one core\n", alone);
    std::printf("  with the analyzer window following:   %5.2f%% of one core (the analyzer window: %.2f%%)\n",
                open, open - alone);
    return 0;
}
