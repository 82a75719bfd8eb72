// Identifiers: random ones are version 4 and distinct; text round-trips.

#include "platform/crypto/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vd::crypto {
namespace {

TEST(UuidTest, RandomIdentifiersAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto text = Uuid::random().uuidString();
        ASSERT_EQ(text.size(), 36u);
        // In the 8-4-4-4-12 layout index 14 is the version digit and index 19 the variant digit,
        // whose top bits 10 allow only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text, Uuid::parse(text)->uuidString());
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, ParsingAcceptsEitherCaseAndRefusesMalformedText) {
    const auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In order: empty, no hyphens, one digit short, an underscore for the last hyphen, and a
    // letter that is no hex digit.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace vd::crypto
