#include "view/chain_text.h"

#include "analyzer/chain.h"
#include "analyzer/idcode.h"
#include "core/capture_meta.h"

#include <gtest/gtest.h>

using namespace kx::view;

namespace {

// What the chain editor takes: what chain= holds and is read back, typed as
// users type it; anything else is refused with the rule, never saved.
TEST(ChainText, IrLengthsAreWhatChainHoldsAndNothingElse)
{
    struct Case {
        const char *text;
        std::optional<std::vector<int>> lengths;
    };
    const Case cases[] = {
        {"4,5", std::vector<int>{4, 5}},
        {" 4 , 5,5 ", std::vector<int>{4, 5, 5}},
        {"4，5", std::vector<int>{4, 5}}, // a Chinese input method's comma
        {"", std::vector<int>{}},
        {"  ", std::vector<int>{}},
        {"1024", std::vector<int>{1024}},
        {"0", std::nullopt},
        {"1025", std::nullopt},
        {"4,,5", std::nullopt},
        {"4,5,", std::nullopt},
        {"4;5", std::nullopt},
        {"x", std::nullopt},
        {"-4", std::nullopt},
        {"四", std::nullopt},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(parseIrLengths(QString::fromUtf8(c.text), &why), c.lengths) << c.text;
        EXPECT_EQ(why.isEmpty(), c.lengths.has_value()) << c.text;
    }
    QStringList many;
    for (int d = 0; d <= kx::CaptureMeta::kMaxChainDevices; ++d)
        many << QStringLiteral("4");
    EXPECT_FALSE(parseIrLengths(many.join(u',')));
    many.removeLast();
    EXPECT_TRUE(parseIrLengths(many.join(u',')));
    // What is saved reads back the same.
    QList<int> read;
    ASSERT_TRUE(kx::CaptureMeta::parseChain(irLengthsText({4, 5, 5}).toLatin1(), &read));
    EXPECT_EQ(read, (QList<int>{4, 5, 5}));
}

// The editor's table names each device as the CLI's chain lines do, device 0
// nearest TDO, and the lengths it offers are the chain's once all are known.
TEST(ChainText, DevicesAreNamedAsTheChainReadNamesThem)
{
    kx::analyzer::ChainInfo read;
    kx::analyzer::ChainDevice dp;
    dp.hasIdcode = true;
    dp.idcode = kx::analyzer::decodeIdcode(0x4BA00477);
    read.devices.push_back(dp);
    read.devices.push_back({}); // BYPASS only
    kx::analyzer::ChainModel chain;
    chain.takeChainRead(read);
    std::vector<ChainDeviceText> rows = chainDeviceTexts(chain);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].device, QStringLiteral("dev0（最靠近 TDO）"));
    EXPECT_EQ(rows[0].idcode, QStringLiteral("0x4BA00477"));
    EXPECT_EQ(rows[0].name, QStringLiteral("ARM JTAG-DP"));
    EXPECT_EQ(rows[0].irLength, QStringLiteral("4")); // from the known parts
    EXPECT_EQ(rows[1].device, QStringLiteral("dev1"));
    EXPECT_EQ(rows[1].idcode, QStringLiteral("无"));
    EXPECT_EQ(rows[1].irLength, QStringLiteral("?"));
    EXPECT_TRUE(irLengthsText(chain).isEmpty()); // not all known: nothing to offer
    chain.takeIrLengths({4, 5});
    EXPECT_EQ(irLengthsText(chain), QStringLiteral("4,5"));
    EXPECT_TRUE(chainDeviceTexts(kx::analyzer::ChainModel{}).empty());
}

} // namespace
