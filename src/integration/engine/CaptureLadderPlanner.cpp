/*
 * Picks the capture strategy for a selection from a probe of the target and the routed adapter's
 * order of preference. The planner first applies the conditions that rule out any capture, then
 * tries the adapter's strategies in turn, and finally explains why none fitted. The clipboard
 * strategy has a second gate, the policy at the end, which works on a snapshot and change counts
 * rather than on the probe. Nothing here touches the clipboard or the target: the results are
 * plain values for the caller to act on.
 */
#include "integration/engine/CaptureLadderPlanner.hpp"

#include "base/Json.hpp"

#include <algorithm>

namespace murla {

namespace {

using Strategy = CaptureStrategyID;
using Level = IntegrationSupportLevel;
using Code = IntegrationDiagnosticCode;

// Whether the probe allows a strategy, and the level a capture through it gets.
std::optional<Level> rungLevel(Strategy strategy, const CaptureProbe& probe) {
    switch (strategy) {
    case Strategy::publicAXRange:
        return probe.hasPublicRange ? std::optional(Level::plainText) : std::nullopt;
    case Strategy::textMarkerRange:
        return probe.hasTextMarkers ? std::optional(Level::fullFormatting) : std::nullopt;
    case Strategy::sharedTextRange:
        return probe.hasSharedTextRanges ? std::optional(Level::fullFormatting) : std::nullopt;
    case Strategy::transactionalClipboard:
        return probe.maximumCompatibilityAuthorized ? std::optional(Level::fullFormatting)
                                                    : std::nullopt;
    case Strategy::macOSService:
        return probe.serviceAvailable ? std::optional(Level::captureOnly) : std::nullopt;
    }
    // A strategy without a case above counts as not allowed, so the planner moves on to the next
    // one.
    return std::nullopt;
}

} // namespace

CaptureProbe::CaptureProbe(bool trusted, bool sensitiveAllowed, bool publicRange, bool textMarkers,
                           bool sharedTextRanges, bool clipboardAuthorized, bool service,
                           bool partial, std::int64_t bytes)
    : accessibilityTrusted(trusted), sensitiveContentAllowed(sensitiveAllowed),
      hasPublicRange(publicRange), hasTextMarkers(textMarkers),
      hasSharedTextRanges(sharedTextRanges), maximumCompatibilityAuthorized(clipboardAuthorized),
      serviceAvailable(service), partialOrViewportOnly(partial),
      payloadBytes(std::max<std::int64_t>(bytes, 0)) {}

OrderedJson toJson(const CaptureProbe& probe) {
    OrderedJson json = OrderedJson::object();
    json["accessibilityTrusted"] = probe.accessibilityTrusted;
    json["sensitiveContentAllowed"] = probe.sensitiveContentAllowed;
    json["hasPublicRange"] = probe.hasPublicRange;
    json["hasTextMarkers"] = probe.hasTextMarkers;
    json["hasSharedTextRanges"] = probe.hasSharedTextRanges;
    json["maximumCompatibilityAuthorized"] = probe.maximumCompatibilityAuthorized;
    json["serviceAvailable"] = probe.serviceAvailable;
    json["partialOrViewportOnly"] = probe.partialOrViewportOnly;
    json["payloadBytes"] = probe.payloadBytes;
    return json;
}

// Assigns the fields directly and so bypasses the constructor that raises a negative size to 0.
void fromJson(const JsonReader& reader, CaptureProbe& probe) {
    probe.accessibilityTrusted = reader.requireBool("accessibilityTrusted");
    probe.sensitiveContentAllowed = reader.requireBool("sensitiveContentAllowed");
    probe.hasPublicRange = reader.requireBool("hasPublicRange");
    probe.hasTextMarkers = reader.requireBool("hasTextMarkers");
    probe.hasSharedTextRanges = reader.requireBool("hasSharedTextRanges");
    probe.maximumCompatibilityAuthorized = reader.requireBool("maximumCompatibilityAuthorized");
    probe.serviceAvailable = reader.requireBool("serviceAvailable");
    probe.partialOrViewportOnly = reader.requireBool("partialOrViewportOnly");
    probe.payloadBytes = reader.requireInt64("payloadBytes");
}

CaptureLadderPlanner::CaptureLadderPlanner(std::int64_t maximumPayloadBytes)
    : maximumPayloadBytes_(std::max<std::int64_t>(maximumPayloadBytes, 1)) {}

// The order of the checks decides which diagnostic is reported when several apply. An untrusted
// target with an oversized payload is reported as accessibilityUnavailable, not as
// payloadLimitExceeded.
CapturePlan CaptureLadderPlanner::plan(const CaptureProbe& probe,
                                       const AdapterDescriptor& adapter) const {
    if (!probe.accessibilityTrusted) {
        return {std::nullopt, Level::blocked, Code::accessibilityUnavailable};
    }
    if (!probe.sensitiveContentAllowed) {
        return {std::nullopt, Level::blocked, Code::sensitiveSurface};
    }
    // The smaller of the two limits counts, and it is inclusive. With 500 for the adapter and 1000
    // for the planner, 500 bytes pass and 501 end here.
    if (probe.payloadBytes > std::min(adapter.maximumPayloadBytes, maximumPayloadBytes_)) {
        return {std::nullopt, Level::copyOnly, Code::payloadLimitExceeded};
    }
    if (probe.partialOrViewportOnly) {
        return {std::nullopt, Level::captureOnly, Code::partialContent};
    }
    // The adapter's order wins over the support level. For text markers, public range, clipboard,
    // a probe with a public range but no markers yields publicAXRange at plainText, even if the
    // authorised clipboard would give fullFormatting.
    for (const auto strategy : adapter.captureOrder) {
        if (const auto level = rungLevel(strategy, probe)) {
            return {strategy, *level, std::nullopt};
        }
    }
    const auto& order = adapter.captureOrder;
    // Reached only when no strategy was allowed. An authorised clipboard in the order would have
    // been returned by the loop, so what remains is telling a missing permission from a missing
    // way to read.
    if (!probe.maximumCompatibilityAuthorized &&
        std::find(order.begin(), order.end(), Strategy::transactionalClipboard) != order.end()) {
        // The adapter could borrow the clipboard, but the user has not allowed it.
        return {std::nullopt, Level::copyOnly, Code::clipboardNotAuthorized};
    }
    return {std::nullopt, Level::unsupported, Code::selectionUnavailable};
}

// An empty snapshot passes, as does an item without flavours, since there is nothing to put back.
// Data that is present but zero bytes long also counts as at hand.
bool ClipboardSnapshot::canPromiseLosslessRestoration() const {
    return std::all_of(items.begin(), items.end(), [](const auto& item) {
        return std::all_of(item.begin(), item.end(), [](const ClipboardRepresentation& flavor) {
            return flavor.data.has_value() && !flavor.isPromisedOrLazy;
        });
    });
}

// Missing permission or a target that was not revalidated refuses outright. The later checks
// concern only the clipboard's state and still leave the copy-only route open.
ClipboardCaptureDisposition TransactionalClipboardPolicy::disposition(
    bool explicitlyAuthorized, bool targetRevalidated, const ClipboardSnapshot& originalSnapshot,
    std::int64_t expectedMurlaChangeCount, std::int64_t currentChangeCount) const {
    if (!explicitlyAuthorized) {
        return ClipboardCaptureDisposition::refuse(Code::clipboardNotAuthorized);
    }
    if (!targetRevalidated) {
        return ClipboardCaptureDisposition::refuse(Code::targetChanged);
    }
    if (!originalSnapshot.canPromiseLosslessRestoration()) {
        return ClipboardCaptureDisposition::copyOnly(Code::lazyClipboardRepresentation);
    }
    // Any difference counts, higher or lower: with 42 expected, a current count of 43 means
    // copy-only.
    if (currentChangeCount != expectedMurlaChangeCount) {
        return ClipboardCaptureDisposition::copyOnly(Code::clipboardOwnershipLost);
    }
    return ClipboardCaptureDisposition::proceed();
}

} // namespace murla
