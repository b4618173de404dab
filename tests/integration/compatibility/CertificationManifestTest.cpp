/*
 * Checks how a manifest of certification records answers a support question, when it blocks
 * release claims, how it travels through JSON, and which percentiles a performance summary picks.
 * One helper builds records for a single host, version, system and surface, and another asks the
 * manifest about exactly those, so a test that changes one field shows whether that field counts.
 * Timestamps are offsets in seconds from one fixed instant, which makes ties and newer or older
 * records easy to set up. The percentile test stands apart and uses no manifest.
 */
#include "integration/compatibility/CertificationManifest.hpp"
#include "base/Json.hpp"
#include "integration/compatibility/IntegrationPerformanceSummary.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace murla {
namespace {

// Fixed rather than read from the clock, because the JSON test compares its exact text.
const Timestamp kEvidenceTime = *parseIso8601Strict("2026-11-30T08:00:00Z");

// Two records left at the default offset carry equal timestamps, which the tie case below needs.
// Only a failed record gets a diagnostic code.
CertificationRecord evidence(const char* id, bool passed, int secondsLater = 0,
                             RichContentClass content = RichContentClass::plainText) {
    // The values go by position, and several neighbours are plain strings, so two swapped ones
    // could still compile.
    return {id,
            "com.apple.textedit",
            "1.19",
            "24.04",
            "document_body",
            content,
            CaptureStrategyID::publicAXRange,
            MutationStrategyID::selectedTextAttribute,
            IntegrationSupportLevel::plainText,
            kEvidenceTime + std::chrono::seconds(secondsLater),
            "rewrite-roundtrip",
            passed,
            passed ? std::nullopt : std::optional(IntegrationDiagnosticCode::verificationFailed)};
}

// The four strings repeat those in the evidence helper. Change them together, or no lookup finds a
// match.
std::optional<IntegrationSupportLevel>
claimFor(const CertificationManifest& manifest,
         RichContentClass content = RichContentClass::plainText) {
    return manifest.supportClaim("com.apple.textedit", "1.19", "24.04", "document_body", content);
}

TEST(CertificationManifestTest, NewestMatchingEvidenceDecidesTheClaim) {
    auto otherVersion = evidence("other-version", true);
    otherVersion.appVersion = "1.20";
    auto otherSurface = evidence("other-surface", true);
    // Differs from the question only in its capitals, so the surface has to match letter for
    // letter.
    otherSurface.surfaceCategory = "Document_Body";
    EXPECT_EQ(claimFor({1, {otherVersion, otherSurface}}), std::nullopt);
    EXPECT_EQ(claimFor({1, {evidence("attributed", true, 0, RichContentClass::attributedText)}}),
              std::nullopt);

    EXPECT_EQ(claimFor({1, {evidence("a", true)}}), IntegrationSupportLevel::plainText);
    // Equal timestamps: the first listed wins.
    EXPECT_EQ(claimFor({1, {evidence("failed", false), evidence("passed", true)}}), std::nullopt);
    // The pass is stamped 08:00:01 and the failure 08:00:00, so the pass wins although it is
    // listed second.
    EXPECT_EQ(claimFor({1, {evidence("failed", false), evidence("passed", true, 1)}}),
              IntegrationSupportLevel::plainText);
    // A newer failure withdraws an older pass.
    EXPECT_EQ(claimFor({1, {evidence("passed", true), evidence("failed", false, 1)}}),
              std::nullopt);
    // The same two records as the case before in the other order: time decides, not the place in
    // the list.
    EXPECT_EQ(claimFor({1, {evidence("failed", false, 1), evidence("passed", true)}}),
              std::nullopt);
}

TEST(CertificationManifestTest, ReleaseClaimsBlockedWithoutCleanEvidence) {
    EXPECT_TRUE(CertificationManifest({1, {}}).blocksReleaseClaims());
    // The pass "c" at two seconds is newer than the failure "b" at one second, and the release is
    // still blocked. A later pass restores a support claim but does not clear this check.
    EXPECT_TRUE(CertificationManifest(
                    {1, {evidence("a", true), evidence("b", false, 1), evidence("c", true, 2)}})
                    .blocksReleaseClaims());
    EXPECT_FALSE(CertificationManifest({1, {evidence("a", true), evidence("b", true)}})
                     .blocksReleaseClaims());
}

TEST(CertificationManifestTest, Json) {
    const CertificationManifest manifest{3, {evidence("pass", true), evidence("fail", false, 5)}};
    const auto json = toJson(manifest);
    // A passing record leaves the key out altogether instead of writing null.
    EXPECT_FALSE(json["records"][0].contains("diagnosticCode"));
    EXPECT_EQ(json["records"][1]["diagnosticCode"], "verification_failed");
    EXPECT_EQ(json["records"][0]["evidenceTimestamp"], "2026-11-30T08:00:00Z");
    EXPECT_EQ(decodeJson<CertificationManifest>(encodeJson(json)), manifest);
    auto missing = json;
    missing["records"][0].erase("scenarioID");
    EXPECT_THROW(decodeJson<CertificationManifest>(encodeJson(missing)), DecodingError);
    auto outside = json;
    // A level outside the known values is an error on reading, not replaced by a default.
    outside["records"][0]["supportLevel"] = "everything";
    EXPECT_THROW(decodeJson<CertificationManifest>(encodeJson(outside)), DecodingError);
}

// Each value equals its rank, so an expected percentile can be read straight off as a position.
std::vector<std::int64_t> oneTo(std::int64_t n) {
    std::vector<std::int64_t> samples(static_cast<std::size_t>(n));
    std::iota(samples.begin(), samples.end(), 1);
    return samples;
}

TEST(IntegrationPerformanceSummaryTest, NearestRankPercentiles) {
    using Percentiles = std::array<std::int64_t, 3>;
    // Nearest rank takes the sorted sample at position p × n / 100, rounded up and counted from
    // one. Ten samples give 5, 9.5 and 9.9, so positions 5, 10 and 10, which hold 50, 100 and 100.
    // Three samples give 1.5, 2.85 and 2.97, so positions 2, 3 and 3. Unsorted input must work, an
    // empty list yields zeros, and the last row holds the extreme values, where adding or
    // averaging samples could overflow.
    const std::vector<std::pair<std::vector<std::int64_t>, Percentiles>> rows{
        {{}, {0, 0, 0}},
        {{7}, {7, 7, 7}},
        {oneTo(100), {50, 95, 99}},
        {{100, 90, 80, 70, 60, 50, 40, 30, 20, 10}, {50, 100, 100}},
        {{5, 1, 9}, {5, 9, 9}},
        {oneTo(20), {10, 19, 20}},
        {{-3, INT64_MAX, INT64_MIN}, {-3, INT64_MAX, INT64_MAX}},
    };
    for (const auto& [samples, expected] : rows) {
        const IntegrationPerformanceSummary summary(samples);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((Percentiles{summary.p50, summary.p95, summary.p99}), expected)
            << samples.size() << " samples";
    }
}

} // namespace
} // namespace murla
