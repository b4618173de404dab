/*
 * Reduces a set of compatibility rules to one support decision through a fixed series of exits: no
 * registry, no matching rule, a matching rule that holds back, and last the combined level. The
 * level is drawn from all matching rules, while strategies and reason come from a single best
 * rule. Nothing is kept between calls, so the result depends only on the arguments.
 */
#include "integration/compatibility/CompatibilityPolicyEvaluator.hpp"

#include "integration/compatibility/SemanticVersion.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace murla {

namespace {

using Level = IntegrationSupportLevel;

// From least to most restrictive; not the declaration order (blocked outranks the others).
constexpr std::array kRestrictiveness{
    Level::fullFormatting,         Level::plainText,   Level::captureOnly, Level::copyOnly,
    Level::temporarilyUnavailable, Level::unsupported, Level::blocked};

// The rank is the position in the table: fullFormatting gives 0 and blocked gives 6. A level
// absent from the table would get 7 and outrank blocked, so a new level counts as the most
// restrictive until it is placed.
std::size_t restrictiveness(Level level) {
    return static_cast<std::size_t>(
        std::find(kRestrictiveness.begin(), kRestrictiveness.end(), level) -
        kRestrictiveness.begin());
}

// Counts the optional fields that are set, from 0 to 9. A rule with a bundle and both app bounds
// scores 3 and beats one with a bundle and a surface, which scores 2. The two strategies add to
// the score although matches() does not test them.
int specificity(const CompatibilityRule& rule) {
    return int(rule.bundleIdentifier.has_value()) + int(rule.minimumAppVersion.has_value()) +
           int(rule.maximumAppVersion.has_value()) + int(rule.minimumOSVersion.has_value()) +
           int(rule.maximumOSVersion.has_value()) + int(rule.surfaceCategory.has_value()) +
           int(rule.contentClass.has_value()) + int(rule.captureStrategy.has_value()) +
           int(rule.mutationStrategy.has_value());
}

// A target version that does not parse matches only a rule without bounds; a bound that does not
// parse never matches.
bool withinWindow(const Text& targetVersion, const std::optional<Text>& minimum,
                  const std::optional<Text>& maximum) {
    const auto version = SemanticVersion::parse(targetVersion.view());
    if (!version) {
        return !minimum && !maximum;
    }
    // Both bounds are inclusive, so a target equal to the minimum or the maximum is inside the
    // window.
    if (minimum) {
        const auto lower = SemanticVersion::parse(minimum->view());
        if (!lower || !(*lower <= *version)) {
            return false;
        }
    }
    if (maximum) {
        const auto upper = SemanticVersion::parse(maximum->view());
        if (!upper || !(*upper >= *version)) {
            return false;
        }
    }
    return true;
}

// An unset condition accepts any target; only the adapter must always agree. The enabled flag is
// deliberately not tested, since a disabled rule has to match in order to hold the target back.
bool matches(const CompatibilityRule& rule, const TargetContext& target, AdapterID adapter,
             RichContentClass contentClass) {
    // Identifiers and categories compare exactly, byte for byte.
    return rule.adapterID == adapter &&
           (!rule.bundleIdentifier ||
            rule.bundleIdentifier->str() == target.process.bundleIdentifier.str()) &&
           (!rule.surfaceCategory ||
            rule.surfaceCategory->str() == target.surface.surfaceCategory.str()) &&
           (!rule.contentClass || *rule.contentClass == contentClass) &&
           withinWindow(target.process.appVersion, rule.minimumAppVersion,
                        rule.maximumAppVersion) &&
           withinWindow(target.process.operatingSystemVersion, rule.minimumOSVersion,
                        rule.maximumOSVersion);
}

} // namespace

CompatibilityDecision
CompatibilityPolicyEvaluator::decision(const TargetContext& target,
                                       const AdapterDescriptor& adapter,
                                       const std::optional<CompatibilityRegistry>& registry,
                                       std::int64_t cohort, RichContentClass contentClass) const {
    // With no registry the adapter's own first choices are used, and the level never exceeds
    // plainText. An empty order yields no strategy.
    if (!registry) {
        return {adapter.id == AdapterID::captureOnly ? Level::captureOnly : Level::plainText,
                adapter.id,
                adapter.captureOrder.empty() ? std::nullopt
                                             : std::optional(adapter.captureOrder.front()),
                adapter.mutationOrder.empty() ? std::nullopt
                                              : std::optional(adapter.mutationOrder.front()),
                std::nullopt,
                "builtin_conservative"};
    }
    // Shared by every exit that withholds automatic apply: no capture strategy, and copying as the
    // only mutation. It reads the registry, so it may be called only after the check above.
    const auto heldBack = [&](Level level, Text reason) {
        return CompatibilityDecision{level,
                                     adapter.id,
                                     std::nullopt,
                                     MutationStrategyID::copyOnly,
                                     registry->configVersion,
                                     std::move(reason)};
    };

    std::vector<const CompatibilityRule*> matching;
    for (const auto& rule : registry->rules) {
        if (matches(rule, target, adapter.id, contentClass)) {
            matching.push_back(&rule);
        }
    }
    // A registry that has no rule for the target is stricter than no registry at all: the target
    // becomes temporarily unavailable instead of plain text.
    if (matching.empty()) {
        return heldBack(Level::temporarilyUnavailable, "uncertified_for_registry");
    }
    // Keeps the cohort within 0 to 99, so 100 percent admits everyone and 0 admits no one. At 25
    // percent cohorts 0 to 24 are admitted; a cohort of 150 becomes 99 and needs 100 percent.
    const std::int64_t clampedCohort = std::clamp<std::int64_t>(cohort, 0, 99);
    // One matching rule that is off is enough, whatever the others say. This runs before the sort,
    // so the reason comes from the first such rule in registry order, not from the most specific.
    for (const auto* rule : matching) {
        if (!rule->enabled || !(rule->rolloutPercent > clampedCohort)) {
            return heldBack(Level::temporarilyUnavailable, rule->reasonCode);
        }
    }

    // Starts at the least restrictive level and can only tighten: rules allowing plainText and
    // copyOnly together give copyOnly.
    Level level = Level::fullFormatting;
    for (const auto* rule : matching) {
        if (restrictiveness(rule->maximumSupportLevel) > restrictiveness(level)) {
            level = rule->maximumSupportLevel;
        }
    }
    // Most specific first, then by id in ascending order, so the best rule does not depend on
    // registry order unless both score and id are equal.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const CompatibilityRule* a, const CompatibilityRule* b) {
                         const int sa = specificity(*a);
                         const int sb = specificity(*b);
                         return sa != sb ? sa > sb : a->id.str() < b->id.str();
                     });
    const CompatibilityRule& best = *matching.front();
    // Tests the combined level, not the best rule's own. A broader rule can therefore withdraw the
    // best rule's strategies, while the reason reported is still the best rule's.
    if (!allowsAutomaticApply(level)) {
        return heldBack(level, best.reasonCode);
    }
    // A strategy the best rule leaves unset stays unset; it is not filled in from a less specific
    // rule or from the adapter.
    return {level,
            adapter.id,
            best.captureStrategy,
            best.mutationStrategy,
            registry->configVersion,
            best.reasonCode};
}

} // namespace murla
