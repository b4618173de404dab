/*
 * Supplies the fixed table of synthetic capture fixtures and converts lab records to and from
 * JSON. Each table row passes through one helper that fills in what all rows share, so a row
 * states only its differences and the outcome it expects. The capture planner is not run here; the
 * expected values are plain data for a consumer to compare against. Writers and readers mirror
 * each other key by key, and a host pair nests two entries through the entry's own conversions.
 */
#include "integration/compatibility/CompatibilityLabCatalog.hpp"

#include "base/JsonCoding.hpp"
#include "integration/engine/EditorAdapterRouter.hpp"

namespace murla {

namespace {

using Family = CompatibilityFixtureFamily;
using Level = IntegrationSupportLevel;
using Strategy = CaptureStrategyID;
using Code = IntegrationDiagnosticCode;

// The probe flags a fixture sets on top of a trusted accessibility connection.
struct ProbeFlags {
    // The only flag that starts true, so an empty initializer describes an allowed surface with no
    // capture route. The rows below use designated initializers, which must follow declaration
    // order, so moving these fields can stop the table from compiling.
    bool sensitiveContentAllowed = true;
    bool hasPublicRange = false;
    bool hasTextMarkers = false;
    bool hasSharedTextRanges = false;
    bool maximumCompatibilityAuthorized = false;
    bool partialOrViewportOnly = false;
};

// A plain-text element offering at most one readable and one parameterized attribute.
SyntheticFixtureScenario fixture(const char* id, Family family, std::string_view readable,
                                 std::string_view parameterized, ProbeFlags flags, Level level,
                                 std::optional<Strategy> strategy, std::optional<Code> diagnostic) {
    CapabilityProfile capability;
    capability.supportsPlainText = true;
    // An empty name means the attribute is not offered. The check keeps an empty string from
    // entering the set as if it were an attribute.
    if (!readable.empty()) {
        capability.readableAttributes.insert(Text(readable));
    }
    if (!parameterized.empty()) {
        capability.parameterizedAttributes.insert(Text(parameterized));
    }
    // The first eight arguments are all bool, so two swapped flags would still compile. The
    // literal arguments are the same for every fixture; only the named flags vary.
    const CaptureProbe probe(true, flags.sensitiveContentAllowed, flags.hasPublicRange,
                             flags.hasTextMarkers, flags.hasSharedTextRanges,
                             flags.maximumCompatibilityAuthorized, false,
                             flags.partialOrViewportOnly, 0);
    // Fills the scenario by position, in the order its fields are declared. The closing true is
    // syntheticOnly, the field the release gate tests, so every fixture built here passes that
    // test.
    return {id, family, std::move(capability), probe, level, strategy, diagnostic, true};
}

} // namespace

// Versions are compared as text, so "1.0" and "1.0.0" count as different builds. Operating system,
// content class and strategies are not compared, and a pair that differs in them can still
// qualify.
bool HostCertificationPair::preservesKnownGoodLane() const {
    // Byte for byte: no case folding, trimming or Unicode equivalence.
    return lastKnownGood.bundleIdentifier.str() == candidate.bundleIdentifier.str() &&
           lastKnownGood.surfaceCategory.str() == candidate.surfaceCategory.str() &&
           lastKnownGood.updateLane.str() == "last_known_good" &&
           candidate.updateLane.str() == "candidate" &&
           lastKnownGood.appVersion.str() != candidate.appVersion.str();
}

// The table is built on the first call, and the language makes concurrent first callers wait until
// it is complete. Later calls return the same vector, so references to it can be kept while the
// program runs.
const std::vector<SyntheticFixtureScenario>& CompatibilityLabCatalog::deterministicFixtures() {
    constexpr std::string_view none;
    // Each row expects either a strategy or a diagnostic, not both. Some rows work as contrasts:
    // "readonly-selected-range" and "rich-attachment-protected" offer no attributes and differ in
    // their probes only by the maximum compatibility flag, which turns clipboardNotAuthorized into
    // transactionalClipboard. "viewport-partial" and "sensitive-blocked" have a public range and
    // still expect no strategy, because the partial or sensitive flag has to win over it.
    static const std::vector<SyntheticFixtureScenario> fixtures{
        fixture("appkit-public-range", Family::standardAppKit, kSelectedTextRange, none,
                {.hasPublicRange = true}, Level::plainText, Strategy::publicAXRange, std::nullopt),
        fixture("chromium-markers", Family::parameterizedRange, none, kStringForTextMarkerRange,
                {.hasTextMarkers = true}, Level::fullFormatting, Strategy::textMarkerRange,
                std::nullopt),
        fixture("readonly-selected-range", Family::missingOrReadonlyRange, none, none, {},
                Level::copyOnly, std::nullopt, Code::clipboardNotAuthorized),
        fixture("stale-text-marker", Family::textMarkerInvalidation, none,
                kStringForTextMarkerRange, {}, Level::copyOnly, std::nullopt,
                Code::clipboardNotAuthorized),
        fixture("editable-ancestor-range", Family::editableAncestor, kSelectedTextRange, none,
                {.hasPublicRange = true}, Level::plainText, Strategy::publicAXRange, std::nullopt),
        fixture("office-shared-text", Family::sharedMultipage, kSharedTextUIElements, none,
                {.hasSharedTextRanges = true}, Level::fullFormatting, Strategy::sharedTextRange,
                std::nullopt),
        fixture("viewport-partial", Family::virtualizedViewport, kSelectedTextRange, none,
                {.hasPublicRange = true, .partialOrViewportOnly = true}, Level::captureOnly,
                std::nullopt, Code::partialContent),
        fixture("host-normalizes-write", Family::delayedOrNormalizedWrite, kSelectedTextRange, none,
                {.hasPublicRange = true}, Level::plainText, Strategy::publicAXRange, std::nullopt),
        fixture("process-relaunch-invalidates-session", Family::staleOrRelaunchedTarget,
                kSelectedTextRange, none, {.hasPublicRange = true}, Level::plainText,
                Strategy::publicAXRange, std::nullopt),
        fixture("sensitive-blocked", Family::sensitiveSecureIME, kSelectedTextRange, none,
                {.sensitiveContentAllowed = false, .hasPublicRange = true}, Level::blocked,
                std::nullopt, Code::sensitiveSurface),
        fixture("rich-attachment-protected", Family::richProtectedObjects, none, none,
                {.maximumCompatibilityAuthorized = true}, Level::fullFormatting,
                Strategy::transactionalClipboard, std::nullopt),
        fixture("clipboard-authorization-required", Family::lazyClipboard, none, none, {},
                Level::copyOnly, std::nullopt, Code::clipboardNotAuthorized),
    };
    return fixtures;
}

OrderedJson toJson(const SyntheticFixtureScenario& fixture) {
    OrderedJson json = OrderedJson::object();
    json["id"] = fixture.id.str();
    json["family"] = jsonEnum(fixture.family);
    json["capability"] = toJson(fixture.capability);
    json["probe"] = toJson(fixture.probe);
    json["expectedSupportLevel"] = jsonEnum(fixture.expectedSupportLevel);
    putOptional(json, "expectedCaptureStrategy", fixture.expectedCaptureStrategy);
    putOptional(json, "expectedDiagnostic", fixture.expectedDiagnostic);
    json["syntheticOnly"] = fixture.syntheticOnly;
    return json;
}

// Fields are assigned one at a time. If a reader call throws partway, the fixture keeps a mix of
// new and earlier values, so read into a fresh object.
void fromJson(const JsonReader& reader, SyntheticFixtureScenario& fixture) {
    fixture.id = reader.requireText("id");
    fixture.family = reader.requireEnum<CompatibilityFixtureFamily>("family");
    fixture.capability = reader.require<CapabilityProfile>("capability");
    fixture.probe = reader.require<CaptureProbe>("probe");
    fixture.expectedSupportLevel =
        reader.requireEnum<IntegrationSupportLevel>("expectedSupportLevel");
    // Assigned whether or not the key is present, so a reused fixture does not keep an earlier
    // expectation.
    fixture.expectedCaptureStrategy =
        reader.optionalEnum<CaptureStrategyID>("expectedCaptureStrategy");
    fixture.expectedDiagnostic =
        reader.optionalEnum<IntegrationDiagnosticCode>("expectedDiagnostic");
    // Required instead of falling back on the field's default of true, so a record that says
    // nothing about it is not taken as synthetic.
    fixture.syntheticOnly = reader.requireBool("syntheticOnly");
}

OrderedJson toJson(const RealAppLabEntry& entry) {
    OrderedJson json = OrderedJson::object();
    json["id"] = entry.id.str();
    json["bundleIdentifier"] = entry.bundleIdentifier.str();
    json["appVersion"] = entry.appVersion.str();
    json["appSource"] = entry.appSource.str();
    json["updateLane"] = entry.updateLane.str();
    json["operatingSystemVersion"] = entry.operatingSystemVersion.str();
    json["operatingSystemBuild"] = entry.operatingSystemBuild.str();
    json["surfaceCategory"] = entry.surfaceCategory.str();
    json["contentClass"] = jsonEnum(entry.contentClass);
    json["captureStrategy"] = jsonEnum(entry.captureStrategy);
    json["mutationStrategy"] = jsonEnum(entry.mutationStrategy);
    json["expectedSupportLevel"] = jsonEnum(entry.expectedSupportLevel);
    json["scenarioSteps"] = jsonTextArray(entry.scenarioSteps);
    json["verificationOracle"] = entry.verificationOracle.str();
    // The one key that may be left out. The other fields are written even when empty, because the
    // reader requires them.
    if (entry.evidenceTimestamp) {
        // Whole seconds only: an entry stamped at 12.5 seconds past the minute loses the half
        // second and no longer compares equal after a round trip.
        json["evidenceTimestamp"] = jsonIso8601(*entry.evidenceTimestamp);
    }
    json["artifactIdentifiers"] = jsonTextArray(entry.artifactIdentifiers);
    json["killSwitchActive"] = entry.killSwitchActive;
    return json;
}

void fromJson(const JsonReader& reader, RealAppLabEntry& entry) {
    entry.id = reader.requireText("id");
    entry.bundleIdentifier = reader.requireText("bundleIdentifier");
    entry.appVersion = reader.requireText("appVersion");
    entry.appSource = reader.requireText("appSource");
    entry.updateLane = reader.requireText("updateLane");
    entry.operatingSystemVersion = reader.requireText("operatingSystemVersion");
    entry.operatingSystemBuild = reader.requireText("operatingSystemBuild");
    entry.surfaceCategory = reader.requireText("surfaceCategory");
    entry.contentClass = reader.requireEnum<RichContentClass>("contentClass");
    // Both strategies are required here, unlike the expected strategy of a fixture, because an
    // entry has no way to express that none was used.
    entry.captureStrategy = reader.requireEnum<CaptureStrategyID>("captureStrategy");
    entry.mutationStrategy = reader.requireEnum<MutationStrategyID>("mutationStrategy");
    entry.expectedSupportLevel =
        reader.requireEnum<IntegrationSupportLevel>("expectedSupportLevel");
    entry.scenarioSteps = reader.requireTextArray("scenarioSteps");
    entry.verificationOracle = reader.requireText("verificationOracle");
    // Cleared first because the assignment below is conditional. Without this, a reused entry
    // would keep its old timestamp when the key is missing.
    entry.evidenceTimestamp = std::nullopt;
    if (const auto timestamp = reader.find("evidenceTimestamp")) {
        entry.evidenceTimestamp = timestamp->asIso8601Tolerant();
    }
    entry.artifactIdentifiers = reader.requireTextArray("artifactIdentifiers");
    entry.killSwitchActive = reader.requireBool("killSwitchActive");
}

OrderedJson toJson(const HostCertificationPair& pair) {
    return OrderedJson{{"lastKnownGood", toJson(pair.lastKnownGood)},
                       {"candidate", toJson(pair.candidate)}};
}

// Each half is read as a complete entry. The lanes are not checked on reading, so a pair with its
// lanes swapped still loads; a caller that depends on them must ask preservesKnownGoodLane().
void fromJson(const JsonReader& reader, HostCertificationPair& pair) {
    pair.lastKnownGood = reader.require<RealAppLabEntry>("lastKnownGood");
    pair.candidate = reader.require<RealAppLabEntry>("candidate");
}

} // namespace murla
