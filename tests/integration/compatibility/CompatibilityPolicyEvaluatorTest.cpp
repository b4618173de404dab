/*
 * Pins how the evaluator turns a target, an adapter, an optional registry, a rollout cohort and a
 * content class into one decision. The helpers supply a fixed target, adapter and registry, and
 * decide() joins them, so a test states only what it varies. Rules start as bareRule, which
 * matches on the adapter alone, and are then narrowed field by field. Without a registry the
 * adapter's own level stands; with one, a target needs a matching rule that is enabled and whose
 * rollout admits the cohort. Matching rules are then merged into the strictest level, with the
 * reason taken from the most specific one.
 */
#include "integration/compatibility/CompatibilityPolicyEvaluator.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Level = IntegrationSupportLevel;

TargetContext policyTarget(const char* appVersion = "121.0.6167") {
    return {{7, "launch", "com.google.chrome", appVersion, "6.1.0"},
            {"AXTextArea", std::nullopt, {}, "message_composer", std::nullopt},
            "window",
            "element"};
}

// The adapter is picked by its position in the catalog, so reordering the catalog changes what
// these tests run against. Returning a reference relies on defaults() handing out storage that
// outlives the call.
const AdapterDescriptor& chromiumAdapter() {
    return BuiltInAdapterCatalog::defaults()[1];
}

// A rule for the chromium adapter with nothing optional set.
CompatibilityRule bareRule(const char* id, Level level, const char* reason) {
    // The initializer is positional. The seven empty values after the id are the match conditions,
    // from bundle identifier to content class, and the two after the adapter are the capture and
    // mutation strategies.
    return {id,           std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, AdapterID::chromium,
            std::nullopt, std::nullopt, level,
            true,         100,          reason};
}

CompatibilityRegistry registryOf(std::vector<CompatibilityRule> rules) {
    // Config version 12 is the number the full decisions below expect back. Both timestamps are
    // the same default value, which does no harm because decision() is given no current time to
    // compare them with.
    return {1, 12, Timestamp(), Timestamp(), "1.0", std::move(rules)};
}

CompatibilityDecision decide(const std::vector<CompatibilityRule>& rules, std::int64_t cohort = 10,
                             const TargetContext& target = policyTarget(),
                             RichContentClass content = RichContentClass::html) {
    return CompatibilityPolicyEvaluator().decision(target, chromiumAdapter(), registryOf(rules),
                                                   cohort, content);
}

TEST(CompatibilityPolicyEvaluatorTest, WithoutARegistryTheAdapterDecides) {
    const CompatibilityPolicyEvaluator evaluator;
    EXPECT_EQ(evaluator.decision(policyTarget(), chromiumAdapter(), std::nullopt, 0,
                                 RichContentClass::plainText),
              (CompatibilityDecision{
                  Level::plainText, AdapterID::chromium, CaptureStrategyID::textMarkerRange,
                  MutationStrategyID::textMarkerReplace, std::nullopt, "builtin_conservative"}));
    // The same call with the catalog's last adapter gives a different level, so the fallback is
    // read from the adapter and is not a constant.
    EXPECT_EQ(evaluator
                  .decision(policyTarget(), BuiltInAdapterCatalog::defaults().back(), std::nullopt,
                            0, RichContentClass::plainText)
                  .supportLevel,
              Level::captureOnly);
}

TEST(CompatibilityPolicyEvaluatorTest, HoldsBackUnmatchedDisabledAndExcludedTargets) {
    // A registry that has no rule for the adapter is stricter than no registry at all: the
    // built-in plainText level is not used, and the decision carries version 12 to show which
    // registry held the target back.
    auto otherAdapter = bareRule("a", Level::fullFormatting, "r");
    otherAdapter.adapterID = AdapterID::gecko;
    EXPECT_EQ(
        decide({otherAdapter}),
        (CompatibilityDecision{Level::temporarilyUnavailable, AdapterID::chromium, std::nullopt,
                               MutationStrategyID::copyOnly, 12, "uncertified_for_registry"}));
    EXPECT_EQ(decide({}).reasonCode, "uncertified_for_registry");

    auto half = bareRule("half", Level::plainText, "half_rollout");
    // Fifty percent admits cohorts 0 to 49, because the cohort must be below the percentage.
    // Cohort 50 is held back with the rule's own reason, not the one for unmatched targets.
    half.rolloutPercent = 50;
    EXPECT_EQ(decide({half}, 49).supportLevel, Level::plainText);
    EXPECT_EQ(decide({half}, 50).reasonCode, "half_rollout");
    auto none = bareRule("none", Level::plainText, "no_rollout");
    // A bare comparison would let this through, since -5 is below 0. The cohort has to be brought
    // into range first, where even cohort 0 is not below 0 percent.
    none.rolloutPercent = 0;
    EXPECT_EQ(decide({none}, -5).supportLevel, Level::temporarilyUnavailable);
    EXPECT_EQ(decide({bareRule("all", Level::plainText, "all")}, 250).supportLevel,
              Level::plainText);
    // Together with the 100 percent case above, this rules out wrapping: 250 modulo 100 is 50,
    // which 99 percent would admit. A cohort that is too large must count as the top of the range.
    auto ninetyNine = bareRule("ninety-nine", Level::plainText, "r");
    ninetyNine.rolloutPercent = 99;
    EXPECT_EQ(decide({ninetyNine}, 250).supportLevel, Level::temporarilyUnavailable);

    auto specific = bareRule("specific", Level::fullFormatting, "specific");
    specific.bundleIdentifier = Text("com.google.chrome");
    auto disabled = bareRule("off", Level::fullFormatting, "switched_off");
    disabled.enabled = false;
    auto disabledToo = bareRule("off-2", Level::fullFormatting, "switched_off_2");
    disabledToo.enabled = false;
    // One disabled match is enough to hold the target back, even beside an enabled rule that is
    // more specific. The rule "off" comes first both in the list and by id, so this case does not
    // show which of the two decides the reason.
    const auto heldBack = decide({specific, disabled, disabledToo});
    EXPECT_EQ(heldBack.supportLevel, Level::temporarilyUnavailable);
    EXPECT_EQ(heldBack.reasonCode, "switched_off");
    EXPECT_FALSE(heldBack.captureStrategy);
}

TEST(CompatibilityPolicyEvaluatorTest, MostRestrictiveLevelAndMostSpecificRule) {
    auto a = bareRule("a", Level::fullFormatting, "rule_a");
    a.bundleIdentifier = Text("com.google.chrome");
    a.captureStrategy = CaptureStrategyID::textMarkerRange;
    // Rule b keeps a's bundle identifier and adds a content class, so it is narrower by one
    // condition as well as stricter. Its level, mutation strategy and reason are therefore the
    // ones expected.
    auto b = a;
    b.id = "b";
    b.maximumSupportLevel = Level::plainText;
    b.contentClass = RichContentClass::html;
    b.mutationStrategy = MutationStrategyID::richPaste;
    b.reasonCode = "rule_b";
    EXPECT_EQ(decide({a, b}), (CompatibilityDecision{Level::plainText, AdapterID::chromium,
                                                     CaptureStrategyID::textMarkerRange,
                                                     MutationStrategyID::richPaste, 12, "rule_b"}));

    const struct {
        Level first, second, expected;
    } merges[]{
        {Level::blocked, Level::unsupported, Level::blocked},
        {Level::temporarilyUnavailable, Level::copyOnly, Level::temporarilyUnavailable},
        {Level::captureOnly, Level::fullFormatting, Level::captureOnly},
    };
    // In each pair the first level is the stricter. None of the results allows automatic apply, so
    // the capture strategy named by the first rule must be dropped and the mutation becomes
    // copyOnly.
    for (const auto& merge : merges) {
        auto first = bareRule("x", merge.first, "x");
        first.captureStrategy = CaptureStrategyID::publicAXRange;
        const auto decision = decide({first, bareRule("y", merge.second, "y")});
        EXPECT_EQ(decision.supportLevel, merge.expected);
        EXPECT_FALSE(decision.captureStrategy);
        EXPECT_EQ(decision.mutationStrategy, MutationStrategyID::copyOnly);
    }

    // Equal specificity: the smaller id wins wherever it stands.
    auto zeta = bareRule("zeta", Level::plainText, "zeta");
    auto alpha = bareRule("alpha", Level::plainText, "alpha");
    EXPECT_EQ(decide({zeta, alpha}).reasonCode, "alpha");
}

TEST(CompatibilityPolicyEvaluatorTest, MatchingRules) {
    auto versioned = bareRule("v", Level::plainText, "versioned");
    // Both bounds are inclusive and missing parts count as zero. The default target equals the
    // minimum, 122.0.0 equals the maximum "122", and 122.0.1 is just past it.
    versioned.minimumAppVersion = Text("121.0.6167");
    versioned.maximumAppVersion = Text("122");
    EXPECT_EQ(decide({versioned}).reasonCode, "versioned");
    EXPECT_EQ(decide({versioned}, 0, policyTarget("122.0.0")).reasonCode, "versioned");
    EXPECT_EQ(decide({versioned}, 0, policyTarget("122.0.1")).reasonCode,
              "uncertified_for_registry");
    // An unparsable target version matches only rules without bounds.
    EXPECT_EQ(decide({versioned}, 0, policyTarget("121.0 beta")).reasonCode,
              "uncertified_for_registry");
    EXPECT_EQ(
        decide({bareRule("u", Level::plainText, "unbounded")}, 0, policyTarget("beta")).reasonCode,
        "unbounded");
    auto badBound = bareRule("bad", Level::plainText, "bad");
    // The target's OS version is readable here, but the bound is not. Such a rule matches nothing;
    // ignoring the bound would widen the rule to every OS version.
    badBound.minimumOSVersion = Text("six");
    EXPECT_EQ(decide({badBound}).reasonCode, "uncertified_for_registry");
    auto sameOS = bareRule("os", Level::plainText, "os");
    // The target reports 6.1.0, which equals 6.1 after padding, so the inclusive minimum is met.
    sameOS.minimumOSVersion = Text("6.1");
    EXPECT_EQ(decide({sameOS}).reasonCode, "os");

    auto upperBundle = bareRule("case", Level::plainText, "case");
    // Bundle identifiers and surface categories are compared exactly, so a difference in letter
    // case alone prevents a match.
    upperBundle.bundleIdentifier = Text("com.Google.Chrome");
    EXPECT_EQ(decide({upperBundle}).reasonCode, "uncertified_for_registry");
    auto category = bareRule("cat", Level::plainText, "cat");
    category.surfaceCategory = Text("Message_Composer");
    EXPECT_EQ(decide({category}).reasonCode, "uncertified_for_registry");
    auto rtfOnly = bareRule("rtf", Level::plainText, "rtf");
    // decide() asks about html unless told otherwise, so a rule limited to rtf does not apply.
    rtfOnly.contentClass = RichContentClass::rtf;
    EXPECT_EQ(decide({rtfOnly}).reasonCode, "uncertified_for_registry");
}

} // namespace
} // namespace murla
