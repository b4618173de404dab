/*
 * Chooses the route for rebuilding a preview and turns route plans into telemetry text and JSON.
 * The planner tests live editing, then the rollout mode, then the gate's decision; the first match
 * gives the plain-text route with its reason, and a request that passes all three gets the
 * deferred route. Planned and decoded plans are built by the same constructor, which keeps a
 * denial reason off the deferred route.
 */
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"

#include "base/Json.hpp"

#include <utility>

namespace murla {

namespace {

using Route = RewritePreviewReconstructionRouteKind;
using Rollout = RewritePreviewReconstructionRouteRolloutMode;
using Source = RewritePreviewFormatPreservingReconstructionSource;
using RouteDenialReason = RewritePreviewReconstructionRouteDenialReason;

} // namespace

// The reason survives only next to plainText: formatPreservingDeferred given with
// formatPreservingGateDenied ends up with none. A plainText plan without a reason is accepted as
// it is.
RewritePreviewReconstructionRoutePlan::RewritePreviewReconstructionRoutePlan(
    Route givenRoute, Rollout givenRollout, Source givenSource,
    RewritePreviewReconstructionCapabilitySummary summary,
    RewritePreviewFormatPreservingReconstructionResult result,
    std::optional<RouteDenialReason> reason)
    : route(givenRoute), rolloutMode(givenRollout), source(givenSource),
      capabilitySummary(std::move(summary)), formatPreservingResult(std::move(result)),
      denialReason(givenRoute == Route::plainText ? reason : std::nullopt) {}

// The reason, when there is one, stands between the rollout and the capability part, as in
// "rollout=plain_text_only reason=rollout_mode_plain_text_only capability={". The braces keep the
// nested texts apart from the plan's own fields.
std::string RewritePreviewReconstructionRoutePlan::telemetrySummary() const {
    std::string text = "route=" + std::string(rawValue(route)) +
                       " source=" + std::string(rawValue(source)) +
                       " rollout=" + std::string(rawValue(rolloutMode));
    if (denialReason) {
        text += " reason=" + std::string(rawValue(*denialReason));
    }
    text += " capability={" + capabilitySummary.telemetrySummary() + "} format={" +
            formatPreservingResult.telemetrySummary() + "}";
    return text;
}

OrderedJson toJson(const RewritePreviewReconstructionRoutePlan& plan) {
    OrderedJson json = OrderedJson::object();
    json["route"] = jsonEnum(plan.route);
    json["rolloutMode"] = jsonEnum(plan.rolloutMode);
    json["source"] = jsonEnum(plan.source);
    json["capabilitySummary"] = toJson(plan.capabilitySummary);
    json["formatPreservingResult"] = toJson(plan.formatPreservingResult);
    // The key is absent when there is no reason, which matches the optional read in fromJson.
    if (plan.denialReason) {
        json["denialReason"] = jsonEnum(*plan.denialReason);
    }
    return json;
}

void fromJson(const JsonReader& reader, RewritePreviewReconstructionRoutePlan& plan) {
    // The source has its own key although the gate result carries one too; both are taken as
    // stored and not compared.
    plan = RewritePreviewReconstructionRoutePlan(
        reader.requireEnum<Route>("route"), reader.requireEnum<Rollout>("rolloutMode"),
        reader.requireEnum<Source>("source"),
        reader.require<RewritePreviewReconstructionCapabilitySummary>("capabilitySummary"),
        reader.require<RewritePreviewFormatPreservingReconstructionResult>(
            "formatPreservingResult"),
        reader.optionalEnum<RouteDenialReason>("denialReason"));
}

RewritePreviewReconstructionRoutePlan RewritePreviewReconstructionRoutePlanner::plan(
    const RewritePreviewReconstructionRouteRequest& request) const {
    const auto& gate = request.formatPreservingResult;
    // Copies the request's inputs into the plan, so the branches below differ in nothing but route
    // and reason. The source comes from the gate result, as the request has no source field.
    const auto planned = [&](Route route, std::optional<RouteDenialReason> reason) {
        return RewritePreviewReconstructionRoutePlan(route, request.rolloutMode, gate.source,
                                                     request.capabilitySummary, gate, reason);
    };
    // Only the gate's source and decision count; the capability summary travels along for
    // diagnostics.
    if (gate.source == Source::liveEditing) {
        return planned(Route::plainText, RouteDenialReason::liveEditingUsesPlainText);
    }
    if (request.rolloutMode == Rollout::plainTextOnly) {
        return planned(Route::plainText, RouteDenialReason::rolloutModePlainTextOnly);
    }
    // A decision other than denied passes, so a further gate decision would take the deferred
    // route unless it is tested here.
    if (gate.decision == RewritePreviewFormatPreservingReconstructionDecision::denied) {
        return planned(Route::plainText, RouteDenialReason::formatPreservingGateDenied);
    }
    return planned(Route::formatPreservingDeferred, std::nullopt);
}

OrderedJson toJson(const RewritePreviewReconstructionRouteDiagnosticPlan& plan) {
    OrderedJson json = OrderedJson::object();
    // The route plan is nested under its own key, not spread over the top level.
    json["routePlan"] = toJson(plan.routePlan);
    return json;
}

void fromJson(const JsonReader& reader, RewritePreviewReconstructionRouteDiagnosticPlan& plan) {
    plan = RewritePreviewReconstructionRouteDiagnosticPlan(
        reader.require<RewritePreviewReconstructionRoutePlan>("routePlan"));
}

} // namespace murla
