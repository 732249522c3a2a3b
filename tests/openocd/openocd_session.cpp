/*
 * Runs OpenOCD against a simulated JTAG chain over a socket in the test's folder, then has the
 * analyzer program decode the samples recorded meanwhile. The session carries both the capture and
 * the chain's own scans and resets, so a test can write the one to a file, decode it and compare
 * it with the other. Failures come back as empty results.
 */
#include "openocd_session.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace kxtest::jtag {

Session runSession(JtagChain &chain, const QTemporaryDir &dir, const QStringList &commands)
{
    Session session;
    BitbangServer server(chain, dir.filePath(QStringLiteral("rbb.sock")));
    if (!server.listening())
        return session;
    session.openocd = runOpenOcd(server.socketPath(), commands);
    server.wait();
    // Capture and chain are read only once the server is done with them.
    session.capture = server.capture();
    session.scans = chain.scans();
    session.resets = chain.resets();
    return session;
}

QString writeCapture(const QTemporaryDir &dir, const QString &name, const std::vector<std::uint8_t> &capture,
                     std::size_t from)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Clamped, so a start of 10 in 4 samples writes an empty file rather than reading past the
    // end.
    const std::size_t start = std::min(from, capture.size());
    file.write(reinterpret_cast<const char *>(capture.data() + start),
               static_cast<qint64>(capture.size() - start));
    QFile meta(path + QStringLiteral(".meta"));
    if (meta.open(QIODevice::WriteOnly))
        meta.write(kResetMeta);
    return path;
}

std::vector<QJsonObject> decodeJsonl(const QString &path, const QStringList &extraArgs)
{
    QProcess analyze;
    analyze.start(QStringLiteral(KX_ANALYZE_EXE), QStringList{QStringLiteral("--format"), QStringLiteral("jsonl")}
                                                      << extraArgs << path);
    std::vector<QJsonObject> records;
    if (!analyze.waitForFinished(60000))
        return records;
    // The newline that ends the output leaves an empty last piece, which is skipped.
    for (const QByteArray &line : analyze.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            records.push_back(QJsonDocument::fromJson(line).object());
    return records;
}

std::vector<QJsonObject> recordsOf(const std::vector<QJsonObject> &records, const QString &type)
{
    std::vector<QJsonObject> out;
    for (const QJsonObject &r : records)
        if (r.value(QStringLiteral("type")).toString() == type)
            out.push_back(r);
    return out;
}

} // namespace kxtest::jtag
