// Each folder of src/ includes only what the architecture lets it use: the
// "may use" table of the design, written out here, checked against every
// #include of every source file. A folder's own files are always fine.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

namespace {

enum class QtModule { Core, Gui, Widgets, SerialPort };

struct FolderRule {
    QStringList folders;     // project folders it may include from
    QSet<QtModule> qt;       // Qt modules whose headers it may include
};

// The tap folder's plain logic (the kx_tap_logic library): what "tap logic"
// means in the table. Its widgets are for the folders that may use gui.
const QSet<QString> kTapLogic{QStringLiteral("tap/tap_table.h"), QStringLiteral("tap/tap_simulator.h")};
const QString kTapLogicName = QStringLiteral("tap logic");

const std::map<QString, FolderRule> &rules()
{
    using M = QtModule;
    const QSet<M> core{M::Core};
    const QSet<M> widgets{M::Core, M::Gui, M::Widgets};
    static const std::map<QString, FolderRule> table{
        {QStringLiteral("core"), {{}, core}},
        {QStringLiteral("link"), {{QStringLiteral("core")}, {M::Core, M::SerialPort}}},
        {QStringLiteral("sources"), {{QStringLiteral("core")}, core}},
        {QStringLiteral("import"), {{QStringLiteral("core")}, core}},
        {QStringLiteral("analyzer"), {{QStringLiteral("core"), kTapLogicName}, core}},
        {QStringLiteral("tap"), {{QStringLiteral("core"), QStringLiteral("gui")}, widgets}},
        {QStringLiteral("wave"), {{QStringLiteral("core"), QStringLiteral("gui")}, widgets}},
        {QStringLiteral("view"),
         {{QStringLiteral("core"), QStringLiteral("analyzer"), kTapLogicName, QStringLiteral("gui")}, widgets}},
        {QStringLiteral("files"), {{QStringLiteral("core")}, core}},
        // The seams gui implements (dialogs, URL opener, status panels) are
        // declared in core, which gui may therefore use.
        {QStringLiteral("gui"), {{QStringLiteral("core")}, widgets}},
        {QStringLiteral("ui"),
         {{QStringLiteral("core"), QStringLiteral("link"), QStringLiteral("sources"), QStringLiteral("import"),
           QStringLiteral("analyzer"), QStringLiteral("tap"), QStringLiteral("wave"), QStringLiteral("view"),
           QStringLiteral("files"), QStringLiteral("gui")},
          {M::Core, M::Gui, M::Widgets, M::SerialPort}}},
    };
    return table;
}

// Which Qt module a <QName> header belongs to, by where Qt installed it.
std::optional<QtModule> qtModuleOf(const QString &header)
{
    static const std::pair<QtModule, QString> kModules[] = {
        {QtModule::Core, QStringLiteral("QtCore")},
        {QtModule::Gui, QStringLiteral("QtGui")},
        {QtModule::Widgets, QStringLiteral("QtWidgets")},
        {QtModule::SerialPort, QStringLiteral("QtSerialPort")},
    };
    for (const auto &[module, dir] : kModules)
        if (QFileInfo::exists(QStringLiteral(KX_QT_INCLUDE_DIR "/") + dir + u'/' + header))
            return module;
    return std::nullopt;
}

QString moduleName(const QString &header)
{
    for (const char *dir : {"QtCore", "QtGui", "QtWidgets", "QtSerialPort", "QtNetwork", "QtTest", "QtConcurrent"})
        if (QFileInfo::exists(QStringLiteral(KX_QT_INCLUDE_DIR "/") + QLatin1String(dir) + u'/' + header))
            return QLatin1String(dir);
    return {};
}

TEST(IncludeRules, EveryFolderIncludesOnlyWhatItMayUse)
{
    const QDir src(QStringLiteral(KX_SOURCE_DIR "/src"));
    ASSERT_TRUE(src.exists()) << KX_SOURCE_DIR;
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral(KX_QT_INCLUDE_DIR "/QtCore/QString"))) << KX_QT_INCLUDE_DIR;
    const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"));
    QStringList broken;
    int checked = 0;
    for (const QString &folder : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto rule = rules().find(folder);
        if (rule == rules().end()) {
            broken << QStringLiteral("src/%1: a folder the table does not list").arg(folder);
            continue;
        }
        QDirIterator files(src.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.inc")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QString where = src.relativeFilePath(file.fileName());
            int lineNumber = 0;
            for (const QByteArray &raw : file.readAll().split('\n')) {
                ++lineNumber;
                const auto m = include.match(QString::fromUtf8(raw));
                if (!m.hasMatch())
                    continue;
                ++checked;
                const QString header = m.captured(2);
                const auto refuse = [&](const QString &why) {
                    broken << QStringLiteral("src/%1:%2: %3 (%4)").arg(where).arg(lineNumber).arg(header, why);
                };
                if (m.captured(1) == QLatin1String("\"")) {
                    const qsizetype slash = header.indexOf(u'/');
                    if (slash < 0)
                        continue; // beside the file itself
                    const QString from = header.left(slash);
                    if (from == folder)
                        continue;
                    const bool tapLogic = kTapLogic.contains(header) &&
                                          rule->second.folders.contains(kTapLogicName);
                    if (!tapLogic && !rule->second.folders.contains(from))
                        refuse(QStringLiteral("%1 may not use %2").arg(folder, from));
                    continue;
                }
                if (!header.startsWith(u'Q') || header.contains(u'/'))
                    continue; // the C++ library, the system, libsigrok
                if (const auto module = qtModuleOf(header)) {
                    if (!rule->second.qt.contains(*module))
                        refuse(QStringLiteral("%1 may not use %2").arg(folder, moduleName(header)));
                } else if (const QString other = moduleName(header); !other.isEmpty()) {
                    refuse(QStringLiteral("%1 may not use %2").arg(folder, other));
                }
            }
        }
    }
    EXPECT_GT(checked, 100) << "the walk found the sources";
    EXPECT_TRUE(broken.isEmpty()) << broken.join(u'\n').toStdString();
}

} // namespace
