#pragma once

// The compatibility lab's vocabulary: the synthetic fixtures every candidate build is checked
// against, the record of a run against a real host application, and the pairing of a host's last
// known good build with a candidate. A lab runner and the release gate consume these; nothing in
// the running application does.

#include "base/Dates.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "integration/document/RichSelectionDocument.hpp"
#include "integration/engine/CapabilityProfile.hpp"
#include "integration/engine/CaptureLadderPlanner.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"

#include <optional>
#include <vector>

namespace murla {

enum class CompatibilityFixtureFamily {
    standardAppKit,
    missingOrReadonlyRange,
    parameterizedRange,
    textMarkerInvalidation,
    editableAncestor,
    sharedMultipage,
    virtualizedViewport,
    delayedOrNormalizedWrite,
    staleOrRelaunchedTarget,
    sensitiveSecureIME,
    richProtectedObjects,
    lazyClipboard,
};

template <> struct EnumTable<CompatibilityFixtureFamily> {
    using F = CompatibilityFixtureFamily;
    static constexpr std::array entries{
        EnumEntry{F::standardAppKit, "standard_appkit"},
        EnumEntry{F::missingOrReadonlyRange, "missing_or_readonly_range"},
        EnumEntry{F::parameterizedRange, "parameterized_range"},
        EnumEntry{F::textMarkerInvalidation, "text_marker_invalidation"},
        EnumEntry{F::editableAncestor, "editable_ancestor"},
        EnumEntry{F::sharedMultipage, "shared_multipage"},
        EnumEntry{F::virtualizedViewport, "virtualized_viewport"},
        EnumEntry{F::delayedOrNormalizedWrite, "delayed_or_normalized_write"},
        EnumEntry{F::staleOrRelaunchedTarget, "stale_or_relaunched_target"},
        EnumEntry{F::sensitiveSecureIME, "sensitive_secure_ime"},
        EnumEntry{F::richProtectedObjects, "rich_protected_objects"},
        EnumEntry{F::lazyClipboard, "lazy_clipboard"},
    };
};

// Where in and around an apply transaction a lab scenario injects its fault.
enum class ApplyFaultBoundary {
    beforeReacquire,
    afterReacquire,
    beforeCommit,
    afterCommit,
    beforeReadBack,
    duringReadBack,
    beforeRollback,
    duringRollback,
    remoteDisable,
    clipboardOwnershipChange,
    modelCancellation,
};

template <> struct EnumTable<ApplyFaultBoundary> {
    using B = ApplyFaultBoundary;
    static constexpr std::array entries{
        EnumEntry{B::beforeReacquire, "before_reacquire"},
        EnumEntry{B::afterReacquire, "after_reacquire"},
        EnumEntry{B::beforeCommit, "before_commit"},
        EnumEntry{B::afterCommit, "after_commit"},
        EnumEntry{B::beforeReadBack, "before_read_back"},
        EnumEntry{B::duringReadBack, "during_read_back"},
        EnumEntry{B::beforeRollback, "before_rollback"},
        EnumEntry{B::duringRollback, "during_rollback"},
        EnumEntry{B::remoteDisable, "remote_disable"},
        EnumEntry{B::clipboardOwnershipChange, "clipboard_ownership_change"},
        EnumEntry{B::modelCancellation, "model_cancellation"},
    };
};

// A synthetic element and what capture planning must make of it.
struct SyntheticFixtureScenario {
    Text id;
    CompatibilityFixtureFamily family = CompatibilityFixtureFamily::standardAppKit;
    CapabilityProfile capability;
    CaptureProbe probe;
    IntegrationSupportLevel expectedSupportLevel = IntegrationSupportLevel::unsupported;
    std::optional<CaptureStrategyID> expectedCaptureStrategy;
    std::optional<IntegrationDiagnosticCode> expectedDiagnostic;
    bool syntheticOnly = true; // the release gate accepts only synthetic fixtures

    bool operator==(const SyntheticFixtureScenario&) const = default;
};

// One lab run against a real host build. Nothing is validated: the lab records what it saw.
struct RealAppLabEntry {
    Text id;
    Text bundleIdentifier;
    Text appVersion;
    Text appSource;
    Text updateLane; // "last_known_good" or "candidate" for a certification pair
    Text operatingSystemVersion;
    Text operatingSystemBuild;
    Text surfaceCategory;
    RichContentClass contentClass = RichContentClass::plainText;
    CaptureStrategyID captureStrategy = CaptureStrategyID::publicAXRange;
    MutationStrategyID mutationStrategy = MutationStrategyID::copyOnly;
    IntegrationSupportLevel expectedSupportLevel = IntegrationSupportLevel::unsupported;
    std::vector<Text> scenarioSteps;
    Text verificationOracle;
    std::optional<Timestamp> evidenceTimestamp;
    std::vector<Text> artifactIdentifiers;
    bool killSwitchActive = false;

    bool operator==(const RealAppLabEntry&) const = default;
};

struct HostCertificationPair {
    RealAppLabEntry lastKnownGood;
    RealAppLabEntry candidate;

    // The same host and surface, the two lanes named exactly, and a different build (no version
    // ordering: a candidate may carry a lower version text).
    bool preservesKnownGoodLane() const;

    bool operator==(const HostCertificationPair&) const = default;
};

struct CompatibilityLabCatalog {
    // The twelve fixtures, one per family, built once and shared.
    static const std::vector<SyntheticFixtureScenario>& deterministicFixtures();
};

// Keys are the field names; an absent optional is left out and reads back from a missing or null
// key; an enumeration text outside its list fails the whole record. The evidence timestamp is
// ISO 8601 (UTC, whole seconds; a fraction is accepted on reading).
OrderedJson toJson(const SyntheticFixtureScenario& fixture);
void fromJson(const JsonReader& reader, SyntheticFixtureScenario& fixture);
OrderedJson toJson(const RealAppLabEntry& entry);
void fromJson(const JsonReader& reader, RealAppLabEntry& entry);
OrderedJson toJson(const HostCertificationPair& pair);
void fromJson(const JsonReader& reader, HostCertificationPair& pair);

} // namespace murla
