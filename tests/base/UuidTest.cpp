/*
 * Checks random generation, both text forms and strict parsing of Uuid, using the parser to read
 * back what the formatter wrote.
 */
#include "base/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace murla {
namespace {

// Index 14 opens the third group, where the version digit stands.
TEST(UuidTest, RandomIsVersion4InUpperCase) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        const std::string text = uuid.string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        // Index 19 opens the fourth group. Its top two bits are fixed at 10 by the variant, which
        // leaves only 8, 9, A or B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), uuid);
        seen.insert(uuid);
    }
    // A repeated value would be dropped by the set and leave it smaller than 64.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidTest, TextFormsAndParsing) {
    // Mixed case is accepted on input, but the case is not remembered: each text form is written
    // from the bytes.
    const Uuid uuid = Uuid::parse("0f1e2d3c-4B5a-6978-8796-a5B4c3D2e1F0").value();
    EXPECT_EQ(uuid.string(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(uuid.lowercaseString(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(uuid.bytes()[0], 0x0f);
    EXPECT_EQ(uuid.bytes()[15], 0xf0);
    EXPECT_EQ(Uuid::parse(uuid.lowercaseString()), uuid);
    EXPECT_EQ(Uuid().string(), "00000000-0000-0000-0000-000000000000");

    const char* refused[] = {
        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F",   // short
        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00", // long
        "0F1E2D3C4B5A-6978-8796-A5B4C3D2E1F0-",  // hyphen moved
        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG",  "{F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}",
        "0F1E2D3C 4B5A 6978 8796 A5B4C3D2E1F0",  "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uuid::parse(text), std::nullopt);
    }
}

} // namespace
} // namespace murla
