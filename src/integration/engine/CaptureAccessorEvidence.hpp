#pragma once

// What a capture accessor (the code that reads a selection through one capture strategy) reports,
// and the small guards around what it holds: a lease on an opaque text marker and the once-per-
// launch decision to switch on the accessibility tree of a web-view application.

#include "base/Dates.hpp"
#include "base/Uuid.hpp"
#include "integration/document/RichSelectionDocument.hpp"
#include "integration/engine/EditSession.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"
#include "integration/engine/SelectionAnchor.hpp"
#include "integration/engine/TargetContext.hpp"

#include <set>
#include <string>
#include <vector>

namespace murla {

struct CaptureAccessorEvidence {
    CaptureStrategyID strategy = CaptureStrategyID::publicAXRange;
    SelectionAnchor anchor;
    std::string plainText;
    RichSelectionDocument document;
    bool geometryAvailable = false;
    SelectionDirection direction = SelectionDirection::unknown;
    std::string revisionFingerprint;
    std::vector<MutationStrategyID> allowedMutationStrategies;
    Timestamp expiresAt;

    bool operator==(const CaptureAccessorEvidence&) const = default;
};

// Permission to use an opaque text marker: one session, one process launch, one surface, and
// never longer than the session.
struct OpaqueMarkerLease {
    Uuid sessionID;
    ProcessIdentity process;
    std::string surfaceToken;
    Timestamp expiresAt;

    explicit OpaqueMarkerLease(const EditSession& session);

    // A relaunch, an update, another surface or another session ends the lease.
    bool isValid(const EditSession& session, Timestamp now) const;

    bool operator==(const OpaqueMarkerLease&) const = default;
};

enum class ManualAccessibilityProbeResult {
    notNeeded,
    enabledAndReprobe,
    alreadyAttempted,
    unsupported,
};

// Remembers for which process launches the manual accessibility switch was already tried, so
// each launch gets exactly one attempt.
class ElectronAccessibilityEnablement {
public:
    ManualAccessibilityProbeResult decision(const ProcessIdentity& process,
                                            bool hasUsableAccessibilityTree,
                                            bool manualAttributeSettable);

    const std::set<std::string>& attemptedProcessLaunchTokens() const { return attempted_; }

    bool operator==(const ElectronAccessibilityEnablement&) const = default;

private:
    std::set<std::string> attempted_;
};

} // namespace murla
