/*
 * Pins down the value rules of the records that describe a target: how they compare, hash, clamp
 * and survive JSON. Surface signatures collapse to a text token, which cache keys then carry
 * beside process details and an adapter. The fixtures supply one complete process identity and one
 * signature, and tests copy and alter them so that a single difference explains each result.
 * Decoding goes through encoded text rather than straight from the JSON value, so both directions
 * are exercised.
 */
#include "integration/engine/TargetContext.hpp"
#include "base/Json.hpp"
#include "integration/engine/CapabilityProfile.hpp"
#include "integration/engine/SelectionAnchor.hpp"

#include "integration/engine/EngineFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace murla {
namespace {

using test::processIdentity;
using test::surfaceSignature;

TEST(TargetContextTest, CacheTokenJoinsEveryComponent) {
    // The third initializer, the list, comes last in the token, so its varying length cannot shift
    // the other parts.
    const SurfaceSignature bare{"R", std::nullopt, {"A1", "A2"}, "C", std::nullopt};
    EXPECT_EQ(bare.cacheToken(), "R||C||A1|A2");
    // Four parts still give three bars when the list is empty: "R", "", "C", "". The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ((SurfaceSignature{"R", std::nullopt, {}, "C", std::nullopt}).cacheToken(), "R||C|");
    EXPECT_EQ(surfaceSignature().cacheToken(),
              "AXTextArea||document_body|body|AXScrollArea|AXWindow");

    // An absent and an empty subrole share a token although the signatures differ, so a key built
    // from the token cannot tell them apart.
    auto emptySubrole = bare;
    emptySubrole.subrole = Text("");
    EXPECT_EQ(emptySubrole.cacheToken(), bare.cacheToken());
    EXPECT_NE(emptySubrole, bare);
}

TEST(TargetContextTest, CacheKeyLeavesOutTheLaunch) {
    auto relaunched = processIdentity();
    relaunched.processID = 99;
    relaunched.launchToken = "launch-2";
    const CapabilityCacheKey first(processIdentity(), surfaceSignature(), AdapterID::gecko);
    const CapabilityCacheKey second(relaunched, surfaceSignature(), AdapterID::gecko);
    EXPECT_EQ(first, second);
    // Equal keys must hash alike, or a hashed container would miss the entry after a relaunch.
    EXPECT_EQ(std::hash<CapabilityCacheKey>{}(first), std::hash<CapabilityCacheKey>{}(second));
    EXPECT_EQ(first.surfaceToken, surfaceSignature().cacheToken());

    // A new application version, unlike a new launch, makes a different key.
    auto updated = processIdentity();
    updated.appVersion = "3.2";
    EXPECT_NE(first, CapabilityCacheKey(updated, surfaceSignature(), AdapterID::gecko));
    EXPECT_NE(first,
              CapabilityCacheKey(processIdentity(), surfaceSignature(), AdapterID::chromium));
    EXPECT_EQ(decodeJson<CapabilityCacheKey>(encodeJson(toJson(first))), first);
}

TEST(TargetContextTest, LocatorBudgetBounds) {
    // Zero and negative limits are raised to 1.
    const SurfaceLocatorBudget floored(0, 0, -5);
    EXPECT_EQ(floored, SurfaceLocatorBudget(1, 1, 1));
    const SurfaceLocatorBudget budget(10, 4, 250);
    // Limits are inclusive: the exact values pass, and one more in any single dimension fails.
    EXPECT_TRUE(budget.accepts(10, 4, 250));
    EXPECT_FALSE(budget.accepts(11, 4, 250));
    EXPECT_FALSE(budget.accepts(10, 5, 250));
    EXPECT_FALSE(budget.accepts(10, 4, 251));
}

TEST(TargetContextTest, RangeUpperBound) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(UTF16TextRange(5, 3).upperBound(), 8);
    EXPECT_FALSE(UTF16TextRange(-1, 3).upperBound());
    // max + 1 would overflow, so there is no bound; max - 3 + 3 lands exactly on max and is still
    // valid.
    EXPECT_FALSE(UTF16TextRange(max, 1).upperBound());
    EXPECT_EQ(UTF16TextRange(max - 3, 3).upperBound(), max);
}

TEST(TargetContextTest, ProfilesCompareSetsAsSetsAndStrategiesInOrder) {
    CapabilityProfile first;
    first.readableAttributes = {"AXValue", "AXSelectedTextRange"};
    first.captureStrategies = {CaptureStrategyID::publicAXRange,
                               CaptureStrategyID::transactionalClipboard};
    CapabilityProfile second = first;
    second.readableAttributes = {"AXSelectedTextRange", "AXValue"};
    EXPECT_EQ(first, second);
    // Strategy order counts, so the same two entries swapped make a different profile.
    second.captureStrategies = {CaptureStrategyID::transactionalClipboard,
                                CaptureStrategyID::publicAXRange};
    EXPECT_NE(first, second);

    first.actions = {"AXPress"};
    first.supportsGeometry = true;
    first.mutationStrategies = {MutationStrategyID::copyOnly};
    EXPECT_EQ(decodeJson<CapabilityProfile>(encodeJson(toJson(first))), first);
    // A list's key is required in the JSON; leaving it out is an error, not an empty list.
    auto missing = toJson(first);
    missing.erase("actions");
    EXPECT_THROW(decodeJson<CapabilityProfile>(encodeJson(missing)), DecodingError);
}

TEST(TargetContextTest, RecordsRoundTripWithAbsentOptionalsLeftOut) {
    const auto signature = surfaceSignature();
    const auto json = toJson(signature);
    EXPECT_FALSE(json.contains("subrole"));
    EXPECT_TRUE(json.contains("stableIdentifier"));
    EXPECT_EQ(decodeJson<SurfaceSignature>(encodeJson(json)), signature);
    EXPECT_EQ(decodeJson<ProcessIdentity>(encodeJson(toJson(processIdentity()))),
              processIdentity());
    // Unknown keys are ignored, while a missing required one throws.
    auto extra = toJson(processIdentity());
    extra["somethingElse"] = 1;
    EXPECT_EQ(decodeJson<ProcessIdentity>(encodeJson(extra)), processIdentity());
    auto noToken = toJson(processIdentity());
    noToken.erase("launchToken");
    EXPECT_THROW(decodeJson<ProcessIdentity>(encodeJson(noToken)), DecodingError);
}

TEST(TargetContextTest, AnchorsCompareByAlternativeAndPayload) {
    using Anchor = SelectionAnchor;
    EXPECT_EQ(Anchor{Anchor::Clipboard{4}}, Anchor{Anchor::Clipboard{4}});
    EXPECT_NE(Anchor{Anchor::Clipboard{4}}, Anchor{Anchor::Clipboard{5}});
    // The same single range under two alternatives stays unequal.
    EXPECT_NE((Anchor{Anchor::PublicRange{{1, 2}}}), (Anchor{Anchor::SharedRanges{{{1, 2}}}}));
    // Shared ranges compare in sequence, not as a set.
    EXPECT_NE((Anchor{Anchor::SharedRanges{{{1, 2}, {4, 1}}}}),
              (Anchor{Anchor::SharedRanges{{{4, 1}, {1, 2}}}}));
}

} // namespace
} // namespace murla
