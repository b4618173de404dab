#pragma once

// Deciding, before anything is read, how a selection will be captured in one editor; and the
// rules for the one capture strategy that borrows the user's clipboard.

#include "base/Bytes.hpp"
#include "base/JsonFwd.hpp"
#include "integration/engine/EditorAdapterRouter.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace murla {

// What was observed about the target.
struct CaptureProbe {
    bool accessibilityTrusted = false;
    bool sensitiveContentAllowed = false;
    bool hasPublicRange = false;
    bool hasTextMarkers = false;
    bool hasSharedTextRanges = false;
    bool maximumCompatibilityAuthorized = false; // capture through the clipboard is authorised
    bool serviceAvailable = false;
    bool partialOrViewportOnly = false;
    std::int64_t payloadBytes = 0;

    CaptureProbe() = default;
    // A negative size counts as 0 (decoding keeps what it reads).
    CaptureProbe(bool accessibilityTrusted, bool sensitiveContentAllowed, bool hasPublicRange,
                 bool hasTextMarkers, bool hasSharedTextRanges, bool maximumCompatibilityAuthorized,
                 bool serviceAvailable, bool partialOrViewportOnly, std::int64_t payloadBytes);

    bool operator==(const CaptureProbe&) const = default;
};

OrderedJson toJson(const CaptureProbe& probe);
void fromJson(const JsonReader& reader, CaptureProbe& probe);

struct CapturePlan {
    std::optional<CaptureStrategyID> strategy; // none when nothing may be read
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    std::optional<IntegrationDiagnosticCode> diagnostic; // none for a success

    bool operator==(const CapturePlan&) const = default;
};

// Climbs the adapter's capture order and stops at the first rung the probe allows.
class CaptureLadderPlanner {
public:
    // The planner's own size limit, at least 1; the adapter's limit applies as well.
    explicit CaptureLadderPlanner(std::int64_t maximumPayloadBytes);

    std::int64_t maximumPayloadBytes() const { return maximumPayloadBytes_; }

    CapturePlan plan(const CaptureProbe& probe, const AdapterDescriptor& adapter) const;

private:
    std::int64_t maximumPayloadBytes_;
};

// One flavour of one clipboard item; no data when the content is not at hand.
struct ClipboardRepresentation {
    std::string typeIdentifier;
    std::optional<Bytes> data;
    bool isPromisedOrLazy = false; // the owner would produce it only on demand

    bool operator==(const ClipboardRepresentation&) const = default;
};

struct ClipboardSnapshot {
    std::vector<std::vector<ClipboardRepresentation>> items;

    // Every flavour has its data at hand and none is only promised: a promised flavour was never
    // delivered, so it could not be put back as it was.
    bool canPromiseLosslessRestoration() const;

    bool operator==(const ClipboardSnapshot&) const = default;
};

struct ClipboardOwnership {
    std::int64_t originalChangeCount = 0;
    std::int64_t murlaWriteChangeCount = 0;

    // Nobody has written to the clipboard since our own write.
    bool mayRestore(std::int64_t currentChangeCount) const {
        return currentChangeCount == murlaWriteChangeCount;
    }

    bool operator==(const ClipboardOwnership&) const = default;
};

struct ClipboardCaptureDisposition {
    // Capture elsewise; offer the result for copying, with the reason.
    struct CopyOnly {
        IntegrationDiagnosticCode code;
        bool operator==(const CopyOnly&) const = default;
    };
    // Leave the clipboard alone.
    struct Refuse {
        IntegrationDiagnosticCode code;
        bool operator==(const Refuse&) const = default;
    };
    struct Proceed {
        bool operator==(const Proceed&) const = default;
    };

    std::variant<CopyOnly, Refuse, Proceed> value;

    static ClipboardCaptureDisposition copyOnly(IntegrationDiagnosticCode code) {
        return {CopyOnly{code}};
    }
    static ClipboardCaptureDisposition refuse(IntegrationDiagnosticCode code) {
        return {Refuse{code}};
    }
    static ClipboardCaptureDisposition proceed() { return {Proceed{}}; }

    bool operator==(const ClipboardCaptureDisposition&) const = default;
};

struct TransactionalClipboardPolicy {
    ClipboardCaptureDisposition disposition(bool explicitlyAuthorized, bool targetRevalidated,
                                            const ClipboardSnapshot& originalSnapshot,
                                            std::int64_t expectedMurlaChangeCount,
                                            std::int64_t currentChangeCount) const;
};

} // namespace murla
