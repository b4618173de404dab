/*
 * Checks the JSON form of the provider result records: which keys must be present, which may be
 * missing, how they are spelled, and how values are written and compared. The first test hands
 * sample JSON and a list of key paths to the shared contract helper, while the others decode or
 * build a record and compare it, or its encoded text, with an exact expectation. The two sample
 * objects at the top serve both on their own and as nested parts of the full report.
 */
#include "core/wire/ProviderResultMetadata.hpp"
#include "base/Json.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

// Holds the optional max_audio_seconds as well as the required keys, so each path listed for this
// record has a value to point at. It is also spliced into the full report, so it has to stay one
// complete object.
constexpr const char* kCapability =
    R"({"streaming":false,"accepts_file":true,"accepts_url":false,"max_audio_seconds":600,)"
    R"("timeout_budget_ms":30000,"cost_unit":"audio_second"})";

// Becomes element 0 of the attempts array in the full report, which is why the paths there start
// with /fallback/attempts/0.
constexpr const char* kAttempt =
    R"({"provider":"alpha","retryable":true,"status":503,"code":"overloaded",)"
    R"("error_class":"upstream","latency_ms":840,"fallback_decision":"next_provider"})";

TEST(ProviderResultMetadataTest, FollowsThePresenceRules) {
    // The paths name a place in the sample, so a key added to a record needs both a value in the
    // sample and an entry in the list.
    test::expectWireContract<ProviderCapabilityMetadata>(
        kCapability, {requiredKey("/streaming"), requiredKey("/accepts_file"),
                      requiredKey("/accepts_url"), optionalKey("/max_audio_seconds"),
                      requiredKey("/timeout_budget_ms"), requiredKey("/cost_unit")});
    test::expectWireContract<ProviderPromptContractMetadata>(
        R"({"version":"rewrite_v3","capability":"rewrite","input_serialization":"tagged_text",)"
        R"("output_contract":"plain_text","prompt_logged":false,"response_text_logged":false,)"
        R"("examples_count":2})",
        {requiredKey("/version"), requiredKey("/capability"), requiredKey("/input_serialization"),
         requiredKey("/output_contract"), requiredKey("/prompt_logged"),
         requiredKey("/response_text_logged"), requiredKey("/examples_count")});
    test::expectWireContract<ProviderCostEstimate>(
        R"({"unit":"token","quantity":2.5})", {requiredKey("/unit"), requiredKey("/quantity")});
    test::expectWireContract<ProviderFallbackAttempt>(
        kAttempt, {requiredKey("/provider"), requiredKey("/retryable"), optionalKey("/status"),
                   optionalKey("/code"), optionalKey("/error_class"), requiredKey("/latency_ms"),
                   optionalKey("/fallback_decision")});
    // The text starts as a std::string because two character pointers cannot be joined with +. The
    // closing "]}}" ends the attempts array, the fallback object and the report, in that order.
    test::expectWireContract<ProviderResultMetadata>(
        std::string(R"({"capability":"rewrite","provider":"alpha","model":"alpha-large",)"
                    R"("latency_ms":1200,"retention_class":"zero_retention","dpa_status":"signed",)"
                    R"("capability_metadata":)") +
            kCapability +
            R"(,"prompt_contract":{"version":"v1","capability":"rewrite",)"
            R"("input_serialization":"plain","output_contract":"plain","prompt_logged":false,)"
            R"("response_text_logged":false,"examples_count":0},)"
            R"("cost_estimate":{"unit":"token","quantity":0.75},)"
            R"("fallback":{"used":true,"attempts":[)" +
            kAttempt + "]}}",
        {requiredKey("/capability"), requiredKey("/provider"), optionalKey("/model"),
         requiredKey("/latency_ms"), requiredKey("/retention_class"), optionalKey("/dpa_status"),
         optionalKey("/capability_metadata"), optionalKey("/prompt_contract"),
         optionalKey("/cost_estimate"), optionalKey("/fallback"),
         // A malformed nested record or attempt fails the whole report.
         requiredKey("/capability_metadata/timeout_budget_ms"), requiredKey("/fallback/attempts"),
         requiredKey("/fallback/attempts/0/latency_ms"),
         optionalKey("/fallback/attempts/0/status")});
}

TEST(ProviderResultMetadataTest, MinimalReportKeepsOnlyItsFourKeys) {
    // Key order matters here, since the encoded text is compared with this string character by
    // character at the end.
    const std::string minimal =
        R"({"capability":"rewrite","provider":"alpha","latency_ms":5,"retention_class":"none"})";
    const auto metadata = decodeJson<ProviderResultMetadata>(minimal);
    // Members not named in the initializer keep their defaults, so equality also shows that
    // decoding left the optional ones unset. The extra parentheses keep the macro from splitting
    // the braces at their commas.
    EXPECT_EQ(metadata, (ProviderResultMetadata{.capability = "rewrite",
                                                .provider = "alpha",
                                                .latencyMilliseconds = 5,
                                                .retentionClass = "none"}));
    // Unset optionals must vanish from the output; writing them as null would break this
    // comparison.
    EXPECT_EQ(encodeJson(toJson(metadata)), minimal);
}

TEST(ProviderResultMetadataTest, LatencyOnlyTravelsUnderItsShortKey) {
    // The plain snake_case spelling is a foreign key, so the required latency is missing.
    EXPECT_THROW(decodeJson<ProviderResultMetadata>(
                     R"({"capability":"c","provider":"p","latency_milliseconds":5,)"
                     R"("retention_class":"r"})"),
                 DecodingError);
    // The other required keys are all there and max_audio_seconds may be missing, so the failure
    // can only come from accepts_url being spelled accepts_u_r_l.
    EXPECT_THROW(decodeJson<ProviderCapabilityMetadata>(
                     R"({"streaming":true,"accepts_file":true,"accepts_u_r_l":true,)"
                     R"("timeout_budget_ms":1,"cost_unit":"u"})"),
                 DecodingError);
}

TEST(ProviderResultMetadataTest, QuantityIsAFloatingPointNumber) {
    // A JSON number without a fraction must be accepted too: 3 is read as 3.0.
    const auto whole = decodeJson<ProviderCostEstimate>(R"({"unit":"token","quantity":3})");
    EXPECT_EQ(whole.quantity, 3.0);
    // 0.1 has no exact binary form, so the writer must choose the short text that stands for it
    // and not a long run of digits.
    EXPECT_EQ(encodeJson(toJson(ProviderCostEstimate{"token", 0.1})),
              R"({"unit":"token","quantity":0.1})");
}

TEST(ProviderResultMetadataTest, EmptyAttemptListIsKept) {
    // The attempts key is required, so an empty list has to be written as [] and not dropped like
    // an unset optional.
    const auto fallback = decodeJson<ProviderFallbackMetadata>(R"({"used":false,"attempts":[]})");
    EXPECT_TRUE(fallback.attempts.empty());
    EXPECT_EQ(encodeJson(toJson(fallback)), R"({"used":false,"attempts":[]})");
}

TEST(ProviderResultMetadataTest, TextsCompareByCanonicalEquivalence) {
    // The first name holds é as one code point, the second a plain e followed by the combining
    // accent U+0301. In UTF-8 that is 5 bytes against 6, so a bytewise comparison would call them
    // different.
    ProviderFallbackAttempt composed{.provider = "caf\u00e9", .latencyMilliseconds = 1};
    ProviderFallbackAttempt decomposed{.provider = "cafe\u0301", .latencyMilliseconds = 1};
    EXPECT_EQ(composed, decomposed);
    // An empty code is a present value and the other record has none, so the two must differ.
    decomposed.code = Text("");
    EXPECT_NE(composed, decomposed);
}

} // namespace
} // namespace murla
