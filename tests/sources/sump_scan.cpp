// Finds the SUMP (OLS) analyzer on the serial port named on the command line
// through LiveCapture, captures SAMPLES samples from it and prints them, one
// hex pair a sample, for the test that runs it inside a namespace of its own.
#include "sources/live_capture.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

class CollectingSink : public kx::sources::SampleSink {
public:
    qint64 append(const char *samples, qint64 n) override
    {
        bytes.append(samples, n);
        return n;
    }
    QByteArray bytes;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: sump_scan PORT SERIALCOMM SAMPLES\n");
        return 2;
    }
    kx::sources::LiveCapture live;
    QString error;
    const auto devices = live.scan(QStringLiteral("ols"), &error,
                                   {QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])});
    std::printf("devices %lld\n", static_cast<long long>(devices.size()));
    if (devices.isEmpty()) {
        std::fprintf(stderr, "no device: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("description %s\n", qPrintable(devices.first().description));
    kx::sources::LiveConfig config;
    config.wires = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    config.limitSamples = QByteArray(argv[3]).toLongLong();
    config.changesOnly = false;
    CollectingSink sink;
    if (!live.start(config, sink, &error)) {
        std::fprintf(stderr, "start: %s\n", qPrintable(error));
        return 1;
    }
    live.wait();
    if (!live.stats().error.isEmpty())
        std::fprintf(stderr, "capture: %s\n", qPrintable(live.stats().error));
    std::printf("samples %s\n", sink.bytes.toHex().constData());
    return 0;
}
