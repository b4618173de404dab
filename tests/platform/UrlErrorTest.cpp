/*
 * Checks the user-facing message of each UrlError case by walking the enum's table, so a case
 * added to the table is covered without touching the test. Two messages are also compared word for
 * word.
 */
#include "platform/UrlError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace murla {
namespace {

// What a person reads names no code: the code goes to the transfer's log line.
TEST(UrlError, EveryCaseReadsAsASentenceWithoutItsCode) {
    for (const auto& entry : EnumTable<UrlError::Case>::entries) {
        const std::string message = UrlError(entry.value).what();
        SCOPED_TRACE(std::string(entry.raw));
        EXPECT_FALSE(message.empty());
        // The cast is needed because isupper() is undefined for negative values, which a plain
        // char holds for bytes from 0x80 up.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(message.front())));
        EXPECT_EQ(message.back(), '.');
        EXPECT_TRUE(std::none_of(message.begin(), message.end(),
                                 [](unsigned char c) { return std::isdigit(c); }));
        EXPECT_EQ(UrlError(entry.value).code(), static_cast<int>(entry.value));
    }
    EXPECT_STREQ(UrlError(UrlError::Case::notConnectedToInternet).what(),
                 "No network connection. Check your connection and try again.");
    EXPECT_STREQ(UrlError(UrlError::Case::cannotFindHost).what(),
                 "The server could not be found. Check your connection and try again.");
}

} // namespace
} // namespace murla
