/*
 * Constructs compatibility rules and carries them and their registry to and from JSON. A rule
 * arises in two ways: the constructor limits the rollout percentage, while the JSON reader keeps
 * the number as written. The registry's conversions pass each rule through the rule's own. Fields
 * are not checked against each other here, such as expiry against issue date; the policy evaluator
 * expects a registry that has already been validated.
 */
#include "integration/compatibility/CompatibilityRegistry.hpp"

#include "base/JsonCoding.hpp"

#include <algorithm>
#include <utility>

namespace murla {

// A rollout of 150 is stored as 100 and -5 as 0. Six neighbouring parameters share the type
// optional Text, so arguments in the wrong order, such as a minimum and maximum swapped, still
// compile.
CompatibilityRule::CompatibilityRule(
    Text ruleID, std::optional<Text> bundle, std::optional<Text> minimumApp,
    std::optional<Text> maximumApp, std::optional<Text> minimumOS, std::optional<Text> maximumOS,
    std::optional<Text> category, std::optional<RichContentClass> content, AdapterID adapter,
    std::optional<CaptureStrategyID> capture, std::optional<MutationStrategyID> mutation,
    IntegrationSupportLevel level, bool isEnabled, std::int64_t rollout, Text reason)
    : id(std::move(ruleID)), bundleIdentifier(std::move(bundle)),
      minimumAppVersion(std::move(minimumApp)), maximumAppVersion(std::move(maximumApp)),
      minimumOSVersion(std::move(minimumOS)), maximumOSVersion(std::move(maximumOS)),
      surfaceCategory(std::move(category)), contentClass(content), adapterID(adapter),
      captureStrategy(capture), mutationStrategy(mutation), maximumSupportLevel(level),
      enabled(isEnabled), rolloutPercent(std::clamp<std::int64_t>(rollout, 0, 100)),
      reasonCode(std::move(reason)) {}

OrderedJson toJson(const CompatibilityRule& rule) {
    OrderedJson json = OrderedJson::object();
    json["id"] = rule.id.str();
    // Absence has to survive the round trip, because it means "any" to the evaluator. An empty
    // bundle identifier is something else: it matches only a target whose identifier is empty too.
    putOptional(json, "bundleIdentifier", rule.bundleIdentifier);
    putOptional(json, "minimumAppVersion", rule.minimumAppVersion);
    putOptional(json, "maximumAppVersion", rule.maximumAppVersion);
    putOptional(json, "minimumOSVersion", rule.minimumOSVersion);
    putOptional(json, "maximumOSVersion", rule.maximumOSVersion);
    putOptional(json, "surfaceCategory", rule.surfaceCategory);
    putOptional(json, "contentClass", rule.contentClass);
    json["adapterID"] = jsonEnum(rule.adapterID);
    putOptional(json, "captureStrategy", rule.captureStrategy);
    putOptional(json, "mutationStrategy", rule.mutationStrategy);
    json["maximumSupportLevel"] = jsonEnum(rule.maximumSupportLevel);
    json["enabled"] = rule.enabled;
    json["rolloutPercent"] = rule.rolloutPercent;
    json["reasonCode"] = rule.reasonCode.str();
    return json;
}

void fromJson(const JsonReader& reader, CompatibilityRule& rule) {
    rule.id = reader.requireText("id");
    rule.bundleIdentifier = reader.optionalText("bundleIdentifier");
    rule.minimumAppVersion = reader.optionalText("minimumAppVersion");
    rule.maximumAppVersion = reader.optionalText("maximumAppVersion");
    rule.minimumOSVersion = reader.optionalText("minimumOSVersion");
    rule.maximumOSVersion = reader.optionalText("maximumOSVersion");
    rule.surfaceCategory = reader.optionalText("surfaceCategory");
    rule.contentClass = reader.optionalEnum<RichContentClass>("contentClass");
    // Required, unlike the conditions above: a rule applies to exactly one adapter, and matching
    // has no wildcard for it.
    rule.adapterID = reader.requireEnum<AdapterID>("adapterID");
    rule.captureStrategy = reader.optionalEnum<CaptureStrategyID>("captureStrategy");
    rule.mutationStrategy = reader.optionalEnum<MutationStrategyID>("mutationStrategy");
    rule.maximumSupportLevel = reader.requireEnum<IntegrationSupportLevel>("maximumSupportLevel");
    rule.enabled = reader.requireBool("enabled");
    // Not clamped as in the constructor, so 150 stays 150. The evaluator compares it with a cohort
    // from 0 to 99, so values of 100 or more admit everyone and values of 0 or less admit no one.
    rule.rolloutPercent = reader.requireInt64("rolloutPercent");
    rule.reasonCode = reader.requireText("reasonCode");
}

OrderedJson toJson(const CompatibilityRegistry& registry) {
    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = registry.schemaVersion;
    json["configVersion"] = registry.configVersion;
    json["issuedAt"] = jsonIso8601(registry.issuedAt);
    json["expiresAt"] = jsonIso8601(registry.expiresAt);
    json["minimumMurlaVersion"] = registry.minimumMurlaVersion.str();
    json["rules"] = jsonArrayOf(registry.rules);
    return json;
}

// If a reader call throws partway, the fields already assigned keep their new values, so read into
// a fresh registry and not over one in use.
void fromJson(const JsonReader& reader, CompatibilityRegistry& registry) {
    registry.schemaVersion = reader.requireInt64("schemaVersion");
    registry.configVersion = reader.requireInt64("configVersion");
    registry.issuedAt = reader.requireIso8601("issuedAt");
    registry.expiresAt = reader.requireIso8601("expiresAt");
    registry.minimumMurlaVersion = reader.requireText("minimumMurlaVersion");
    // The order of the rules matters later: when several matching rules hold a target back, the
    // evaluator reports the reason of the first.
    registry.rules = reader.requireArray<CompatibilityRule>("rules");
}

} // namespace murla
