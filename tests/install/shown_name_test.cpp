// How the tools name a file in a message: as it is when it reads as text,
// else in coreutils' quoting, so that the bytes given can be read off it.
#include "tool_command_line.h"

#include <gtest/gtest.h>

namespace {

struct ShownCase {
    const char *name;
    QByteArray bytes;
    const char *shown; // UTF-8
};

class ShownName : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownName, ShowsTheBytesGiven)
{
    EXPECT_EQ(kx::cli::shownName(GetParam().bytes).toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShownName,
    ::testing::Values(ShownCase{"plain", "capture.jtg", "capture.jtg"},
                      ShownCase{"utf8", "caf\xc3\xa9 it's.jtg", "caf\xc3\xa9 it's.jtg"},
                      ShownCase{"latin1", "caf\xe9.jtg", "'caf'$'\\351''.jtg'"},
                      ShownCase{"endsInByte", "nicht-da-\xe9", "'nicht-da-'$'\\351'"},
                      ShownCase{"startsInBytes", "\xff\xfe/x", "$'\\377\\376''/x'"},
                      ShownCase{"quoteBesideByte", "it's\xe9", "'it'\\''s'$'\\351'"},
                      ShownCase{"utf8BesideByte", "\xc3\xa9\xe9", "'\xc3\xa9'$'\\351'"},
                      ShownCase{"newline", "a\nb", "'a'$'\\n''b'"},
                      ShownCase{"overlong", "\xc0\xaf", "$'\\300\\257'"},
                      ShownCase{"cutShort", "x\xe2\x82", "'x'$'\\342\\202'"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
