/*
 * Carries the end of a reconstruction from a stage result or a protection error to a plan that can
 * be compared, logged and stored. A recorder has the Fields type turn its input into fields
 * through success or failClosed, wraps them in a request and hands that to record.
 * FailClosedDiagnosticFields holds the data and applies the failure-reason rule in its
 * constructor. The derived structs add a JSON key, a named accessor and their own success, and
 * hold no data of their own.
 */
#pragma once

// Content-free records of how a preview reconstruction ended: the routed family names the route
// it ran under, the reconstruction family the capability summary. Both families have one shape,
// built once below: an outcome, a failure reason that only a fail-closed outcome keeps, a request
// with success and fail-closed factories, a plan builder and a recorder.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedReconstruction.hpp"
#include "core/rewrite/preview/RewritePreviewStage.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace murla {

// The deferred case exists only in this family, since a route can put the format-preserving
// rebuild off without that being a failure.
enum class RewritePreviewRoutedReconstructionDiagnosticOutcome {
    plainTextPreviewReady,
    formatPreservingDeferred,
    // The shared fields template refers to this case by name, so an outcome enumeration used with
    // it must have a failClosed case.
    failClosed,
};

// These spellings are the text form of the cases, used in telemetry and JSON. Changing one changes
// what stored records must contain to be decoded.
template <> struct EnumTable<RewritePreviewRoutedReconstructionDiagnosticOutcome> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewRoutedReconstructionDiagnosticOutcome::plainTextPreviewReady,
                  "plain_text_preview_ready"},
        EnumEntry{RewritePreviewRoutedReconstructionDiagnosticOutcome::formatPreservingDeferred,
                  "format_preserving_deferred"},
        EnumEntry{RewritePreviewRoutedReconstructionDiagnosticOutcome::failClosed, "fail_closed"},
    };
};

// Has no deferred case: success in this family gives plainTextPreviewReady whatever the result
// holds.
enum class RewritePreviewReconstructionDiagnosticOutcome {
    plainTextPreviewReady,
    failClosed,
};

// The two spellings match those of the routed family, so the same outcome reads the same in both
// kinds of record.
template <> struct EnumTable<RewritePreviewReconstructionDiagnosticOutcome> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewReconstructionDiagnosticOutcome::plainTextPreviewReady,
                  "plain_text_preview_ready"},
        EnumEntry{RewritePreviewReconstructionDiagnosticOutcome::failClosed, "fail_closed"},
    };
};

// The two failure-reason enumerations are separate types with the same cases.
enum class RewritePreviewRoutedReconstructionDiagnosticFailureReason {
    invalidProtectedReferences,
    protectedReferencesChanged,
};

enum class RewritePreviewReconstructionDiagnosticFailureReason {
    invalidProtectedReferences,
    protectedReferencesChanged,
};

// One table for both reason enumerations. It compiles for a type that has these two case names, so
// renaming a case in just one enumeration breaks the build, while a case added to an enumeration
// needs an entry here or a table of its own.
template <class Reason> struct FailureReasonTable {
    static constexpr std::array entries{
        EnumEntry{Reason::invalidProtectedReferences, "invalid_protected_references"},
        EnumEntry{Reason::protectedReferencesChanged, "protected_references_changed"},
    };
};

// The entries are inherited as a static member of the base, so this specialization needs no body.
template <>
struct EnumTable<RewritePreviewRoutedReconstructionDiagnosticFailureReason>
    : FailureReasonTable<RewritePreviewRoutedReconstructionDiagnosticFailureReason> {};
template <>
struct EnumTable<RewritePreviewReconstructionDiagnosticFailureReason>
    : FailureReasonTable<RewritePreviewReconstructionDiagnosticFailureReason> {};

// The fields of one family's request and plan. They are read-only: every way of making them
// (constructor, plan builder, decoding) drops a failure reason unless the outcome is fail_closed.
template <class Context, class Outcome, class FailureReason, class Self>
class FailClosedDiagnosticFields {
public:
    using ContextType = Context;
    using OutcomeType = Outcome;
    using FailureReasonType = FailureReason;

    FailClosedDiagnosticFields() = default;
    // The reason is checked against the outcome while the member is being set, so no object exists
    // with a stray reason. For example, plainTextPreviewReady given with
    // invalidProtectedReferences stores no reason. The reverse is accepted: failClosed without a
    // reason stays as it is, and the telemetry text then has no failure part.
    FailClosedDiagnosticFields(Context context, Outcome outcome,
                               std::optional<FailureReason> failureReason = std::nullopt)
        : context_(std::move(context)), outcome_(outcome),
          failureReason_(outcome == Outcome::failClosed ? failureReason : std::nullopt) {}

    // Builds the derived type through Self, which therefore has to inherit the constructors. An
    // error case other than protectedReferencesChanged is recorded as invalidProtectedReferences,
    // so a new error case would be counted there until it gets its own branch. Of the error,
    // nothing but this reason is kept.
    static Self failClosed(Context context, const RewritePreviewProtectionError& error) {
        const auto reason =
            error.errorCase() == RewritePreviewProtectionError::Case::protectedReferencesChanged
                ? FailureReason::protectedReferencesChanged
                : FailureReason::invalidProtectedReferences;
        return Self(std::move(context), Outcome::failClosed, reason);
    }

    // Returns a reference into this object, valid no longer than the fields themselves.
    const Context& context() const { return context_; }
    Outcome outcome() const { return outcome_; }
    const std::optional<FailureReason>& failureReason() const { return failureReason_; }

    // Joins the parts with single spaces and ends with the context's own text, so a Context type
    // must offer telemetrySummary. A routed failure caused by changed references starts with
    // "outcome=fail_closed failure=protected_references_changed route=".
    std::string telemetrySummary() const {
        std::string text = "outcome=" + std::string(rawValue(outcome_));
        if (failureReason_) {
            text += " failure=" + std::string(rawValue(*failureReason_));
        }
        return text + " " + context_.telemetrySummary();
    }

    // The derived structs add no data and declare no comparison, so comparing two of them uses
    // this one: context, outcome and reason must all match.
    bool operator==(const FailClosedDiagnosticFields&) const = default;

private:
    Context context_{};
    // Default-made fields read as a failure without a reason, so a record nobody filled in is not
    // mistaken for a success.
    Outcome outcome_ = Outcome::failClosed;
    std::optional<FailureReason> failureReason_;
};

// --- routed reconstruction diagnostics ------------------------------------------------------

struct RewritePreviewRoutedReconstructionDiagnosticFields
    : FailClosedDiagnosticFields<RewritePreviewReconstructionRoutePlan,
                                 RewritePreviewRoutedReconstructionDiagnosticOutcome,
                                 RewritePreviewRoutedReconstructionDiagnosticFailureReason,
                                 RewritePreviewRoutedReconstructionDiagnosticFields> {
    using FailClosedDiagnosticFields::FailClosedDiagnosticFields;
    // Names the context in JSON for both directions; records stored under another key would not
    // supply the required context.
    static constexpr std::string_view kContextKey = "routePlan";

    // The same object as context(), under the name this family uses for it.
    const RewritePreviewReconstructionRoutePlan& routePlan() const { return context(); }

    // Takes the route plan from the result and reduces its outcome to one of the two non-failing
    // cases. Failures come in through failClosed instead.
    static RewritePreviewRoutedReconstructionDiagnosticFields
    success(const RewritePreviewRoutedReconstructionResult& result);
};

using RewritePreviewRoutedReconstructionDiagnosticRequest =
    DiagnosticRequest<RewritePreviewRoutedReconstructionDiagnosticFields>;
using RewritePreviewRoutedReconstructionDiagnosticPlan =
    DiagnosticPlan<RewritePreviewRoutedReconstructionDiagnosticFields>;
using RewritePreviewRoutedReconstructionDiagnosticPlanBuilder =
    DiagnosticPlanBuilder<RewritePreviewRoutedReconstructionDiagnosticFields>;

OrderedJson toJson(const RewritePreviewRoutedReconstructionDiagnosticPlan& plan);
// Builds a complete new plan from the reader before assigning it, so nothing of the plan's earlier
// content is merged in.
void fromJson(const JsonReader& reader, RewritePreviewRoutedReconstructionDiagnosticPlan& plan);

// --- reconstruction diagnostics -------------------------------------------------------------

struct RewritePreviewReconstructionDiagnosticFields
    : FailClosedDiagnosticFields<RewritePreviewReconstructionCapabilitySummary,
                                 RewritePreviewReconstructionDiagnosticOutcome,
                                 RewritePreviewReconstructionDiagnosticFailureReason,
                                 RewritePreviewReconstructionDiagnosticFields> {
    using FailClosedDiagnosticFields::FailClosedDiagnosticFields;
    // Differs from the routed key because the context here is a capability summary and not a whole
    // route plan.
    static constexpr std::string_view kContextKey = "capabilitySummary";

    const RewritePreviewReconstructionCapabilitySummary& capabilitySummary() const {
        return context();
    }

    // The preview text is not carried.
    static RewritePreviewReconstructionDiagnosticFields
    success(const RewritePreviewPlainTextReconstructionResult& result);
};

using RewritePreviewReconstructionDiagnosticRequest =
    DiagnosticRequest<RewritePreviewReconstructionDiagnosticFields>;
using RewritePreviewReconstructionDiagnosticPlan =
    DiagnosticPlan<RewritePreviewReconstructionDiagnosticFields>;
using RewritePreviewReconstructionDiagnosticPlanBuilder =
    DiagnosticPlanBuilder<RewritePreviewReconstructionDiagnosticFields>;

OrderedJson toJson(const RewritePreviewReconstructionDiagnosticPlan& plan);
// The context and the outcome are required in the JSON; the failure reason is optional, and is
// dropped if the outcome does not allow it.
void fromJson(const JsonReader& reader, RewritePreviewReconstructionDiagnosticPlan& plan);

// --- recorders ------------------------------------------------------------------------------

// Turns a stage result or a stage failure into a plan. Stores, logs and sends nothing.
template <class Fields> struct FailClosedDiagnosticRecorder : DiagnosticRecorder<Fields> {
    // The result type is left open so that one recorder serves both families; Fields::success
    // decides what is accepted, and a result of the wrong family fails to compile.
    template <class StageResult>
    DiagnosticPlan<Fields> successPlan(const StageResult& result) const {
        // The base class depends on Fields, so record is found only through this->; a bare call
        // would not look there.
        return this->record(DiagnosticRequest<Fields>(Fields::success(result)));
    }
    // The caller passes the context because a failed stage leaves an error and no result to take
    // it from. Fields::failClosed receives it by value, so the caller's context is copied and
    // stays unchanged.
    DiagnosticPlan<Fields> failClosedPlan(const typename Fields::ContextType& context,
                                          const RewritePreviewProtectionError& error) const {
        return this->record(DiagnosticRequest<Fields>(Fields::failClosed(context, error)));
    }

    bool operator==(const FailClosedDiagnosticRecorder&) const = default;
};

using RewritePreviewRoutedReconstructionDiagnosticRecorder =
    FailClosedDiagnosticRecorder<RewritePreviewRoutedReconstructionDiagnosticFields>;
using RewritePreviewReconstructionDiagnosticRecorder =
    FailClosedDiagnosticRecorder<RewritePreviewReconstructionDiagnosticFields>;

} // namespace murla
