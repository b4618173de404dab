/*
 * Runs the release gate on claims, records and fixtures at a fixed time and checks which failure,
 * if any, it throws first. A helper turns the exception into an optional value, so passing and
 * failing cases share one table. The rows pin that a fixture which is not synthetic is reported
 * ahead of a failing record, that a failing record blocks even when nobody claims it, and that the
 * newest matching record alone decides whether a claim is fresh. A second test covers claims as
 * set members, their JSON, and what a failure carries.
 */
#include "integration/compatibility/CertificationReleaseGate.hpp"
#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murla {
namespace {

using Failure = CertificationGateFailure;

// Handed to the gate as the current time, so ages are exact to the second however long the test
// takes.
const Timestamp kGateNow = *parseIso8601Strict("2026-12-14T12:00:00Z");

// The records below copy its five fields, so they match it unless a row changes one.
const CertificationClaim kPagesClaim{"com.apple.iwork.pages", "14.2", "24.04", "document_body",
                                     RichContentClass::rtf};

// Seconds count back from the gate's time, and a negative number puts the record in the future: -5
// is stamped 12:00:05. The diagnostic code stays empty even for a failed record, so only the
// passed flag tells the two apart.
CertificationRecord pagesRecord(const char* id, int secondsBeforeNow, bool passed = true) {
    return {id,
            kPagesClaim.bundleIdentifier,
            kPagesClaim.appVersion,
            kPagesClaim.operatingSystemVersion,
            kPagesClaim.surfaceCategory,
            kPagesClaim.contentClass,
            CaptureStrategyID::sharedTextRange,
            MutationStrategyID::richPaste,
            IntegrationSupportLevel::fullFormatting,
            kGateNow - std::chrono::seconds(secondsBeforeNow),
            "rich-roundtrip",
            passed,
            std::nullopt};
}

// Starts from a real catalogue entry and changes only the identifier and the synthetic flag, so
// nothing else about the fixture can sway the verdict.
SyntheticFixtureScenario labFixture(const char* id, bool synthetic) {
    auto fixture = CompatibilityLabCatalog::deterministicFixtures().front();
    fixture.id = id;
    fixture.syntheticOnly = synthetic;
    return fixture;
}

// The gate's verdict: none when the claims may be released.
std::optional<Failure> verdict(double maximumAge, std::unordered_set<CertificationClaim> claims,
                               std::vector<CertificationRecord> records,
                               std::vector<SyntheticFixtureScenario> fixtures = {}) {
    // Only the gate's own failure becomes a value. Any other exception escapes and fails the test.
    try {
        CertificationReleaseGate(maximumAge)
            .validate(claims, {1, std::move(records)}, fixtures, kGateNow);
        return std::nullopt;
    } catch (const Failure& failure) {
        return failure;
    }
}

TEST(CertificationReleaseGateTest, RulesInOrder) {
    // These three hold functions that build a failure, not failures. The rows call them with the
    // identifier they expect to see reported.
    const auto stale = Failure::staleEvidence;
    const auto failing = Failure::failingEvidence;
    const auto nonSynthetic = Failure::nonSyntheticFixture;
    auto otherCase = pagesRecord("other-case", 0);
    otherCase.surfaceCategory = "Document_Body";
    auto otherContent = pagesRecord("other-content", 0);
    otherContent.contentClass = RichContentClass::plainText;
    // More than the clock's 292-year span before now: the age must not wrap round to negative.
    auto ancient = pagesRecord("ancient", 0);
    // About 327 years before the gate's time, or some 1.03e10 seconds: far over a maximum of 60
    // but inside the 1e11 used in a later row, so both outcomes are tested on the same record.
    ancient.evidenceTimestamp = *parseIso8601Strict("1700-01-01T00:00:00Z");
    // Every ordered comparison with NaN is false, so a plain test for an age above the maximum
    // would let the record through. The row expects it to be stale.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The result is worked out while the table is being built, so the gate has run for every row
    // before the first comparison.
    struct Row {
        const char* name;
        std::optional<Failure> result;
        std::optional<Failure> expected;
    };
    // The limit is inclusive: 60 seconds old passes a maximum of 60, and 61 does not. A record
    // from the future is stale however large the maximum, so the one five seconds ahead fails the
    // claim although another, ten seconds old, would pass. In the tie both records are 120 seconds
    // old and too old, so the reported identifier shows which was chosen. With a maximum of -1
    // even an age of zero is too much.
    const std::vector<Row> rows{
        {"nothing at all", verdict(60, {}, {}), std::nullopt},
        {"the catalogue's fixtures",
         verdict(60, {}, {}, CompatibilityLabCatalog::deterministicFixtures()), std::nullopt},
        {"fixtures before records",
         verdict(
             60, {kPagesClaim}, {pagesRecord("failed", 0, false)},
             {labFixture("ok", true), labFixture("real-1", false), labFixture("real-2", false)}),
         nonSynthetic("real-1")},
        {"a failing record nobody claims", verdict(60, {}, {pagesRecord("failed", 0, false)}),
         failing("failed")},
        {"records in manifest order",
         verdict(60, {},
                 {pagesRecord("a", 0), pagesRecord("b", 0, false), pagesRecord("c", 0, false)}),
         failing("b")},
        {"no evidence", verdict(60, {kPagesClaim}, {}), Failure::missingEvidence(kPagesClaim)},
        {"surface differs in case", verdict(60, {kPagesClaim}, {otherCase}),
         Failure::missingEvidence(kPagesClaim)},
        {"content class differs", verdict(60, {kPagesClaim}, {otherContent}),
         Failure::missingEvidence(kPagesClaim)},
        {"exactly the maximum age", verdict(60, {kPagesClaim}, {pagesRecord("r", 60)}),
         std::nullopt},
        {"a second too old", verdict(60, {kPagesClaim}, {pagesRecord("r", 61)}), stale("r")},
        {"a second in the future", verdict(1e12, {kPagesClaim}, {pagesRecord("r", -1)}),
         stale("r")},
        {"newest decides even when an older one is fresh",
         verdict(60, {kPagesClaim}, {pagesRecord("older", 10), pagesRecord("newer", -5)}),
         stale("newer")},
        {"newest decides even when an older one is stale",
         verdict(60, {kPagesClaim}, {pagesRecord("older", 600), pagesRecord("newer", 5)}),
         std::nullopt},
        {"equal timestamps: first listed",
         verdict(60, {kPagesClaim}, {pagesRecord("first", 120), pagesRecord("second", 120)}),
         stale("first")},
        {"zero maximum, stamped now", verdict(0, {kPagesClaim}, {pagesRecord("r", 0)}),
         std::nullopt},
        {"zero maximum, a second old", verdict(0, {kPagesClaim}, {pagesRecord("r", 1)}),
         stale("r")},
        {"negative maximum", verdict(-1, {kPagesClaim}, {pagesRecord("r", 0)}), stale("r")},
        {"NaN maximum", verdict(nan, {kPagesClaim}, {pagesRecord("r", 0)}), stale("r")},
        {"evidence from 1700", verdict(60, {kPagesClaim}, {ancient}), stale("ancient")},
        {"evidence from 1700 within a longer maximum", verdict(1e11, {kPagesClaim}, {ancient}),
         std::nullopt},
        {"infinite maximum", verdict(INFINITY, {kPagesClaim}, {pagesRecord("r", 1'000'000)}),
         std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.result, row.expected) << row.name;
    }
}

TEST(CertificationReleaseGateTest, ClaimsAreSetMembersWithJson) {
    // The repeated claim collapses into one member. The copy that differs only in content class
    // counts as a second, which makes two.
    std::unordered_set<CertificationClaim> claims{kPagesClaim, kPagesClaim};
    auto otherContent = kPagesClaim;
    otherContent.contentClass = RichContentClass::rtfd;
    claims.insert(otherContent);
    EXPECT_EQ(claims.size(), 2u);

    const auto json = toJson(kPagesClaim);
    EXPECT_EQ(json["contentClass"], "rtf");
    EXPECT_EQ(decodeJson<CertificationClaim>(encodeJson(json)), kPagesClaim);
    auto missing = json;
    // A claim lacking one of its fields is refused on reading, not filled in.
    missing.erase("operatingSystemVersion");
    EXPECT_THROW(decodeJson<CertificationClaim>(encodeJson(missing)), DecodingError);

    const auto failure = Failure::missingEvidence(kPagesClaim);
    EXPECT_EQ(failure.errorCase(), Failure::Case::missingEvidence);
    // Stops the test here on null, since the next line dereferences the pointer.
    ASSERT_NE(failure.claim(), nullptr);
    EXPECT_EQ(*failure.claim(), kPagesClaim);
    EXPECT_EQ(failure.identifier(), nullptr);
    // The same identifier under two different cases must not compare equal.
    EXPECT_NE(Failure::staleEvidence("r"), Failure::failingEvidence("r"));
}

} // namespace
} // namespace murla
