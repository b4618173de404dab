/*
 * Tests the fixed vocabulary of support levels, diagnostic codes, strategies, adapters and
 * directions, and the failure type that pairs a code with a level. The raw strings are what
 * appears in JSON, so their spelling and order are pinned here. Parsing must be exact, and an
 * unknown value must be refused and not mapped to a default.
 */
#include "integration/engine/IntegrationVocabulary.hpp"
#include "integration/engine/IntegrationFailure.hpp"

#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

// Collects the raw strings in the order of allCases and on the way checks that each parses back to
// its own case. Two cases sharing one string would fail here, since that string can parse to just
// one of them.
template <class E> std::vector<std::string> rawValues() {
    std::vector<std::string> raws;
    for (const auto value : allCases<E>()) {
        raws.emplace_back(rawValue(value));
        EXPECT_EQ(parseEnum<E>(raws.back()), value);
    }
    return raws;
}

TEST(IntegrationVocabularyTest, CasesInTableOrder) {
    EXPECT_EQ(
        rawValues<IntegrationSupportLevel>(),
        (std::vector<std::string>{"full_formatting", "plain_text", "capture_only", "copy_only",
                                  "blocked", "temporarily_unavailable", "unsupported"}));
    // Of the 25 codes, the count and the positions 0, 11 and 24 are pinned. Swapping two of the
    // others would pass this test.
    const auto codes = rawValues<IntegrationDiagnosticCode>();
    EXPECT_EQ(codes.size(), 25u);
    EXPECT_EQ(codes.front(), "accessibility_unavailable");
    EXPECT_EQ(codes[11], "selection_changed");
    EXPECT_EQ(codes.back(), "payload_limit_exceeded");
    EXPECT_EQ(rawValues<CaptureStrategyID>(),
              (std::vector<std::string>{"public_ax_range_v1", "text_marker_range_v1",
                                        "shared_text_range_v1", "transactional_clipboard_v1",
                                        "macos_service_v1"}));
    EXPECT_EQ(rawValues<MutationStrategyID>(),
              (std::vector<std::string>{"selected_text_attribute_v1", "text_marker_replace_v1",
                                        "rich_paste_v1", "private_payload_patch_v1",
                                        "verified_recopy_paste_v1", "copy_only_v1"}));
    EXPECT_EQ(
        rawValues<AdapterID>(),
        (std::vector<std::string>{"generic_appkit_v1", "chromium_v1", "electron_v1", "webkit_v1",
                                  "gecko_v1", "office_shared_text_v1", "iwork_shared_text_v1",
                                  "code_editor_v1", "capture_only_v1"}));
    EXPECT_EQ(rawValues<SelectionDirection>(),
              (std::vector<std::string>{"forward", "backward", "unknown"}));
}

TEST(IntegrationVocabularyTest, RawValuesMatchExactly) {
    // Near misses for the three types: wrong letter case, a trailing space, and short names
    // without the rest of the raw value, such as "chromium" for "chromium_v1".
    for (const char* text : {"Forward", "forward ", "chromium", "office", "iWork", "BLOCKED"}) {
        EXPECT_FALSE(parseEnum<SelectionDirection>(text)) << text;
        EXPECT_FALSE(parseEnum<AdapterID>(text)) << text;
        EXPECT_FALSE(parseEnum<IntegrationSupportLevel>(text)) << text;
    }
    // Reading through JSON is just as strict, but reports the mismatch by throwing where parseEnum
    // returns an empty result.
    const OrderedJson wrong = "Forward";
    EXPECT_THROW(JsonReader(wrong).asEnum<SelectionDirection>(), DecodingError);
}

TEST(IntegrationVocabularyTest, OnlyVerifiedLevelsAllowAutomaticApply) {
    // Walks through every level instead of testing the two expected ones, so a level added later
    // that allows automatic apply makes this test fail until the list is changed.
    std::vector<IntegrationSupportLevel> allowing;
    for (const auto level : allCases<IntegrationSupportLevel>()) {
        if (allowsAutomaticApply(level)) {
            allowing.push_back(level);
        }
    }
    EXPECT_EQ(allowing, (std::vector{IntegrationSupportLevel::fullFormatting,
                                     IntegrationSupportLevel::plainText}));
}

TEST(IntegrationVocabularyTest, FailuresCompareBothFields) {
    // The first pair shares its code and differs only in level, so equality has to look at both
    // fields.
    const IntegrationFailure blocked(IntegrationDiagnosticCode::secureInput,
                                     IntegrationSupportLevel::blocked);
    EXPECT_NE(blocked, IntegrationFailure(IntegrationDiagnosticCode::secureInput,
                                          IntegrationSupportLevel::copyOnly));
    EXPECT_EQ(blocked.errorCase(), IntegrationDiagnosticCode::secureInput);
    // The message is the raw value of the code alone; the support level does not appear in it.
    EXPECT_STREQ(blocked.what(), "secure_input");
}

} // namespace
} // namespace murla
