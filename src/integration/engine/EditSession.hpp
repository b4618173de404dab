#pragma once

#include "base/Dates.hpp"
#include "base/Uuid.hpp"
#include "integration/document/RichSelectionDocument.hpp"
#include "integration/engine/CapabilityProfile.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"
#include "integration/engine/SelectionAnchor.hpp"
#include "integration/engine/TargetContext.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla {

// One integration session: a target, the adapter routed for it and what its element offered.
// Valid while `now` is strictly earlier than `expiresAt`.
struct EditSession {
    Uuid id;
    TargetContext target;
    AdapterID adapterID = AdapterID::captureOnly;
    CapabilityProfile capabilityProfile;
    Timestamp startedAt;
    Timestamp expiresAt;
    bool payloadReadAuthorized = false;
    std::optional<CaptureStrategyID> captureStrategy;   // set when a capture is recorded
    std::optional<MutationStrategyID> mutationStrategy; // set when a write-back is chosen

    // Unexpired and, when a target is given, on the same launch, window and surface; a new
    // focused element on that surface keeps the session.
    bool isValid(Timestamp now, const std::optional<TargetContext>& target) const;

    bool operator==(const EditSession&) const = default;
};

// What one capture read, where, how, and until when.
struct SelectionSnapshot {
    Uuid sessionID;
    TargetContext target;
    std::string originalText;
    RichSelectionDocument document;
    SelectionAnchor anchor;
    CaptureStrategyID captureStrategy = CaptureStrategyID::publicAXRange;
    std::vector<MutationStrategyID> allowedMutationStrategies;
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    SelectionDirection selectionDirection = SelectionDirection::unknown;
    bool geometryAvailable = false;
    std::string localContentFingerprint; // 64 lower-case hex digits
    Timestamp capturedAt;
    Timestamp expiresAt;

    // Without a fingerprint, one is computed from the session, the target and the text; a given
    // one is kept as it is.
    SelectionSnapshot(Uuid sessionID, TargetContext target, std::string originalText,
                      RichSelectionDocument document, SelectionAnchor anchor,
                      CaptureStrategyID captureStrategy,
                      std::vector<MutationStrategyID> allowedMutationStrategies,
                      IntegrationSupportLevel supportLevel, SelectionDirection selectionDirection,
                      bool geometryAvailable, std::optional<std::string> localContentFingerprint,
                      Timestamp capturedAt, Timestamp expiresAt);

    // Unexpired and captured from exactly this target, focused element included.
    bool isValid(Timestamp now, const TargetContext& target) const;

    // SHA-256 over "<SESSION UUID>|<launch token>|<surface cache token>|<text>" in lower-case hex:
    // the same text on the same surface in the same launch and session always gives the same
    // fingerprint, without the text itself leaving the record.
    static std::string fingerprint(const Uuid& sessionID, const TargetContext& target,
                                   std::string_view text);
};

} // namespace murla
