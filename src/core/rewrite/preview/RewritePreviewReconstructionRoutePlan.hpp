/*
 * Describes the choice between rebuilding a preview as plain text and deferring to a
 * format-preserving rebuild. A request builder can run the gate on capture readiness and put its
 * answer into a request; the boundary hands the request to the planner, which returns a plan
 * holding the route, the reason and the inputs behind it. The diagnostic recorder can then wrap
 * that plan whole for telemetry and JSON. Default values stand for plain text, so the deferred
 * route has to be asked for.
 */
#pragma once

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/capture/RichSelectionCaptureReadiness.hpp"
#include "core/rewrite/preview/RewritePreviewFormatPreservingReconstruction.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"
#include "core/rewrite/preview/RewritePreviewStage.hpp"

#include <array>
#include <optional>
#include <string>

namespace murla {

// A limit on the gate, not a replacement for it: plainTextOnly rules the deferred route out, while
// allowDeferredFormatPreserving merely permits it, and the source and the gate's decision must
// still allow it.
enum class RewritePreviewReconstructionRouteRolloutMode {
    plainTextOnly,
    allowDeferredFormatPreserving,
};

// The text forms written to telemetry and JSON; decoding depends on them staying as they are.
template <> struct EnumTable<RewritePreviewReconstructionRouteRolloutMode> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewReconstructionRouteRolloutMode::plainTextOnly, "plain_text_only"},
        EnumEntry{RewritePreviewReconstructionRouteRolloutMode::allowDeferredFormatPreserving,
                  "allow_deferred_format_preserving"},
    };
};

enum class RewritePreviewReconstructionRouteKind {
    plainText,
    // Shares its spelling, format_preserving_deferred, with the routed diagnostic outcome of the
    // same name, though the two are separate types.
    formatPreservingDeferred,
};

template <> struct EnumTable<RewritePreviewReconstructionRouteKind> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewReconstructionRouteKind::plainText, "plain_text"},
        EnumEntry{RewritePreviewReconstructionRouteKind::formatPreservingDeferred,
                  "format_preserving_deferred"},
    };
};

// Why the deferred format-preserving route was not taken.
enum class RewritePreviewReconstructionRouteDenialReason {
    // The cases stand in the order the planner tests them. When several apply, the earliest is the
    // one recorded, so a count of later reasons leaves out requests already stopped by an earlier
    // one.
    liveEditingUsesPlainText,
    rolloutModePlainTextOnly,
    // Says only that the gate refused; the details travel in the plan's formatPreservingResult.
    formatPreservingGateDenied,
};

template <> struct EnumTable<RewritePreviewReconstructionRouteDenialReason> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewReconstructionRouteDenialReason::liveEditingUsesPlainText,
                  "live_editing_uses_plain_text"},
        EnumEntry{RewritePreviewReconstructionRouteDenialReason::rolloutModePlainTextOnly,
                  "rollout_mode_plain_text_only"},
        EnumEntry{RewritePreviewReconstructionRouteDenialReason::formatPreservingGateDenied,
                  "format_preserving_gate_denied"},
    };
};

// The source is not a field here: the planner reads it from formatPreservingResult. The member
// order matters, because the request builder fills this struct by position.
struct RewritePreviewReconstructionRouteRequest {
    RewritePreviewReconstructionCapabilitySummary capabilitySummary;
    RewritePreviewFormatPreservingReconstructionResult formatPreservingResult;
    // A request that does not name a mode is planned as plain text even if the gate would allow
    // more.
    RewritePreviewReconstructionRouteRolloutMode rolloutMode =
        RewritePreviewReconstructionRouteRolloutMode::plainTextOnly;

    bool operator==(const RewritePreviewReconstructionRouteRequest&) const = default;
};

// The route a preview is rebuilt along. A deferred plan never carries a denial reason, however it
// was built or decoded; assigning a field later does not re-apply that.
struct RewritePreviewReconstructionRoutePlan {
    RewritePreviewReconstructionRouteKind route = RewritePreviewReconstructionRouteKind::plainText;
    RewritePreviewReconstructionRouteRolloutMode rolloutMode =
        RewritePreviewReconstructionRouteRolloutMode::plainTextOnly;
    // The planner copies this from the gate result. The default is the source it sends to plain
    // text, which agrees with the default route.
    RewritePreviewFormatPreservingReconstructionSource source =
        RewritePreviewFormatPreservingReconstructionSource::liveEditing;
    RewritePreviewReconstructionCapabilitySummary capabilitySummary;
    // The gate's full answer, kept so that a denial can be understood from the plan alone.
    RewritePreviewFormatPreservingReconstructionResult formatPreservingResult;
    // Set on each plain-text plan the planner makes. It is empty on a default-made plan, so an
    // empty reason alone does not prove the deferred route; check route for that.
    std::optional<RewritePreviewReconstructionRouteDenialReason> denialReason;

    // Has to be declared because the constructor below suppresses the implicit one. With
    // constructors declared, the struct is no aggregate, so a braced list of values goes through
    // the constructor and its reason rule.
    RewritePreviewReconstructionRoutePlan() = default;
    RewritePreviewReconstructionRoutePlan(
        RewritePreviewReconstructionRouteKind route,
        RewritePreviewReconstructionRouteRolloutMode rolloutMode,
        RewritePreviewFormatPreservingReconstructionSource source,
        RewritePreviewReconstructionCapabilitySummary capabilitySummary,
        RewritePreviewFormatPreservingReconstructionResult formatPreservingResult,
        std::optional<RewritePreviewReconstructionRouteDenialReason> denialReason);

    // Depends on the route alone, not on whether a denial reason is present.
    bool usesPlainTextRoute() const {
        return route == RewritePreviewReconstructionRouteKind::plainText;
    }
    // One line: the plan's own fields, then the capability and gate texts each in braces.
    std::string telemetrySummary() const;

    bool operator==(const RewritePreviewReconstructionRoutePlan&) const = default;
};

OrderedJson toJson(const RewritePreviewReconstructionRoutePlan& plan);
// Replaces the whole plan through the constructor, so a stored reason next to the deferred route
// is dropped on decoding.
void fromJson(const JsonReader& reader, RewritePreviewReconstructionRoutePlan& plan);

// The using-declaration is needed because the request overload declared here would otherwise hide
// the one from the base.
struct RewritePreviewReconstructionRouteRequestBuilder
    : StageRequestBuilder<RewritePreviewReconstructionRouteRequest> {
    using StageRequestBuilder::request;

    // Runs the gate on the readiness of a rich selection capture and routes on its answer.
    RewritePreviewReconstructionRouteRequest
    request(const RewritePreviewReconstructionCapabilitySummary& capabilitySummary,
            const RichSelectionCaptureReadinessResult& richSelectionReadinessResult,
            RewritePreviewReconstructionRouteRolloutMode rolloutMode,
            const RewritePreviewFormatPreservingReconstructionRequestBuilder&
                formatPreservingRequestBuilder,
            const RewritePreviewFormatPreservingReconstructionGate& formatPreservingGate) const {
        // Works from the inside out: readiness becomes a gate request, the gate evaluates it, and
        // its result is stored. The readiness result itself is not kept in the request. The
        // rollout mode does not stop the gate from running, so its answer is on record under
        // plainTextOnly too.
        return {capabilitySummary,
                formatPreservingGate.evaluate(
                    formatPreservingRequestBuilder.request(richSelectionReadinessResult)),
                rolloutMode};
    }

    bool operator==(const RewritePreviewReconstructionRouteRequestBuilder&) const = default;
};

// Holds no state, so a plan depends on nothing but the request and two planners compare equal.
struct RewritePreviewReconstructionRoutePlanner {
    RewritePreviewReconstructionRoutePlan
    plan(const RewritePreviewReconstructionRouteRequest& request) const;

    bool operator==(const RewritePreviewReconstructionRoutePlanner&) const = default;
};

// Passes the request to its planner unchanged and returns the plan as it comes.
struct RewritePreviewReconstructionRouteBoundary {
    RewritePreviewReconstructionRoutePlanner planner{};

    RewritePreviewReconstructionRoutePlan
    plan(const RewritePreviewReconstructionRouteRequest& request) const {
        return planner.plan(request);
    }

    bool operator==(const RewritePreviewReconstructionRouteBoundary&) const = default;
};

// --- route diagnostics ----------------------------------------------------------------------

struct RewritePreviewReconstructionRouteDiagnosticFields {
    RewritePreviewReconstructionRoutePlan routePlan;

    // The same line as the plan's own, without a prefix, so route diagnostics and route plans read
    // alike.
    std::string telemetrySummary() const { return routePlan.telemetrySummary(); }

    bool operator==(const RewritePreviewReconstructionRouteDiagnosticFields&) const = default;
};

using RewritePreviewReconstructionRouteDiagnosticRequest =
    DiagnosticRequest<RewritePreviewReconstructionRouteDiagnosticFields>;
using RewritePreviewReconstructionRouteDiagnosticPlan =
    DiagnosticPlan<RewritePreviewReconstructionRouteDiagnosticFields>;
using RewritePreviewReconstructionRouteDiagnosticPlanBuilder =
    DiagnosticPlanBuilder<RewritePreviewReconstructionRouteDiagnosticFields>;

OrderedJson toJson(const RewritePreviewReconstructionRouteDiagnosticPlan& plan);
void fromJson(const JsonReader& reader, RewritePreviewReconstructionRouteDiagnosticPlan& plan);

// Has one method and no fail-closed counterpart, because routing ends in a plan in each case; a
// denied format-preserving route is an ordinary plan with a reason.
struct RewritePreviewReconstructionRouteDiagnosticRecorder
    : DiagnosticRecorder<RewritePreviewReconstructionRouteDiagnosticFields> {
    RewritePreviewReconstructionRouteDiagnosticPlan
    plan(const RewritePreviewReconstructionRoutePlan& routePlan) const {
        return record(RewritePreviewReconstructionRouteDiagnosticRequest(routePlan));
    }

    bool operator==(const RewritePreviewReconstructionRouteDiagnosticRecorder&) const = default;
};

} // namespace murla
