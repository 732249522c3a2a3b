/*
 * Checks two name helpers of QtDialogs without opening a window: the one that turns a
 * "label|pattern" filter string into Qt name filters, and the one that completes a typed name with
 * .jtg.
 */
#include "gui/qt_dialogs.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using kx::QtDialogs;

// Two pairs of label and pattern, all parted by bars, so two Qt filters must come out.
const QString kFilter = QStringLiteral("JTAG时序文件 (*.JTG)|*.JTG|All Files (*.*)|*.*");

// The patterns of one Qt name filter, matched as a case-sensitive file system would.
bool filterShows(const QString &qtFilter, const QString &name)
{
    const int open = qtFilter.lastIndexOf(u'(');
    // Takes what stands between the last bracket pair: in "All Files (*)" the bracket is at 10 and
    // the size is 13, so 13 - 10 - 2 = 1 character is left.
    const QStringList patterns =
        qtFilter.mid(open + 1, qtFilter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
    for (const QString &p : patterns) {
        // fromWildcard() anchors the pattern to the whole name, so *.jtg does not match x.jtg.bak.
        if (QRegularExpression::fromWildcard(p, Qt::CaseSensitive).match(name).hasMatch())
            return true;
    }
    return false;
}

TEST(QtNameFilters, KeepTheLabelsAndShowCapturesInEitherCase)
{
    const QStringList filters = QtDialogs::qtNameFilters(kFilter);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("JTAG时序文件 (")));
    EXPECT_TRUE(filters[1].startsWith(QStringLiteral("All Files (")));

    struct Row {
        const char *name;
        bool capture;
    };
    for (const Row &r : {Row{"x.jtg", true}, Row{"x.JTG", true}, Row{"x.bin", false},
                         Row{"README", false}, Row{"x.jtg.bak", false}}) {
        EXPECT_EQ(filterShows(filters[0], QString::fromLatin1(r.name)), r.capture) << r.name;
        // README has no dot, so a plain *.* taken over from kFilter would fail here.
        EXPECT_TRUE(filterShows(filters[1], QString::fromLatin1(r.name))) << r.name;
    }
}

// Only a dot inside the last part of the path counts: the one in the folder u.d and the one that
// starts .hidden do not. An extension already typed stays as it is, .bin and .JTG included.
TEST(CaptureExtension, IsAddedOnlyToANameTypedWithoutOne)
{
    struct Row {
        const char *typed;
        const char *saved;
    };
    for (const Row &r : {Row{"/home/u/cap", "/home/u/cap.jtg"},
                         Row{"/home/u/cap.jtg", "/home/u/cap.jtg"},
                         Row{"/home/u/cap.JTG", "/home/u/cap.JTG"},
                         Row{"/home/u/cap.bin", "/home/u/cap.bin"},
                         Row{"/home/u.d/cap", "/home/u.d/cap.jtg"},
                         Row{"/home/u/.hidden", "/home/u/.hidden.jtg"},
                         Row{"cap", "cap.jtg"}}) {
        EXPECT_EQ(QtDialogs::withCaptureExtension(QString::fromLatin1(r.typed)),
                  QString::fromLatin1(r.saved))
            << r.typed;
    }
}

} // namespace
