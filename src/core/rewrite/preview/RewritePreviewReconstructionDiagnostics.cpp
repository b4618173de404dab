/*
 * Turns the two kinds of diagnostic plan into JSON and back, and builds their success fields from
 * reconstruction results. One pair of templates serves both families, because each Fields type
 * supplies its context type, its enumerations and the key its context is stored under. Decoding
 * passes through the Fields constructor, so a decoded record obeys the same failure-reason rule as
 * one built in memory.
 */
#include "core/rewrite/preview/RewritePreviewReconstructionDiagnostics.hpp"

#include "base/Json.hpp"

namespace murla {

namespace {

template <class Fields> OrderedJson diagnosticJson(const Fields& fields) {
    OrderedJson json = OrderedJson::object();
    // Encoder and decoder both take this key from kContextKey, so the two cannot drift apart.
    json[std::string(Fields::kContextKey)] = toJson(fields.context());
    json["outcome"] = jsonEnum(fields.outcome());
    // Without a reason the key is left out rather than written as null; the decoder reads it as
    // optional.
    if (fields.failureReason()) {
        json["failureReason"] = jsonEnum(*fields.failureReason());
    }
    return json;
}

// A stored reason next to an outcome other than fail_closed is dropped by the constructor.
template <class Fields> Fields diagnosticFromJson(const JsonReader& reader) {
    return Fields(reader.require<typename Fields::ContextType>(Fields::kContextKey),
                  reader.requireEnum<typename Fields::OutcomeType>("outcome"),
                  reader.optionalEnum<typename Fields::FailureReasonType>("failureReason"));
}

} // namespace

RewritePreviewRoutedReconstructionDiagnosticFields
RewritePreviewRoutedReconstructionDiagnosticFields::success(
    const RewritePreviewRoutedReconstructionResult& result) {
    using Outcome = RewritePreviewRoutedReconstructionDiagnosticOutcome;
    // An outcome other than formatPreservingDeferred counts as plain text ready; whether the
    // plain-text result is present is not looked at here.
    const auto outcome =
        result.outcome == RewritePreviewRoutedReconstructionOutcome::formatPreservingDeferred
            ? Outcome::formatPreservingDeferred
            : Outcome::plainTextPreviewReady;
    return {result.routePlan, outcome};
}

RewritePreviewReconstructionDiagnosticFields RewritePreviewReconstructionDiagnosticFields::success(
    const RewritePreviewPlainTextReconstructionResult& result) {
    // No reason is passed, so the constructor's default leaves it empty.
    return {result.capabilitySummary,
            RewritePreviewReconstructionDiagnosticOutcome::plainTextPreviewReady};
}

OrderedJson toJson(const RewritePreviewRoutedReconstructionDiagnosticPlan& plan) {
    return diagnosticJson(plan.fields());
}

void fromJson(const JsonReader& reader, RewritePreviewRoutedReconstructionDiagnosticPlan& plan) {
    plan = RewritePreviewRoutedReconstructionDiagnosticPlan(
        diagnosticFromJson<RewritePreviewRoutedReconstructionDiagnosticFields>(reader));
}

OrderedJson toJson(const RewritePreviewReconstructionDiagnosticPlan& plan) {
    return diagnosticJson(plan.fields());
}

void fromJson(const JsonReader& reader, RewritePreviewReconstructionDiagnosticPlan& plan) {
    plan = RewritePreviewReconstructionDiagnosticPlan(
        diagnosticFromJson<RewritePreviewReconstructionDiagnosticFields>(reader));
}

} // namespace murla
