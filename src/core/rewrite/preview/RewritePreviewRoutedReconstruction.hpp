#pragma once

// Turning a model's answer back into something a preview can use, along the route a route plan
// chose: the plain-text stage restores the placeholders and yields the text; the deferred
// format stage only checks the route and the placeholders and yields no text; the routed stage
// dispatches between the two.

#include "base/Enum.hpp"
#include "base/Text.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"
#include "core/rewrite/preview/RewritePreviewStage.hpp"

#include <array>
#include <exception>
#include <optional>
#include <string>

namespace murla {

// --- plain-text reconstruction --------------------------------------------------------------

struct RewritePreviewPlainTextReconstructionRequest {
    Text rewrittenText; // still holding the placeholders
    RewritePreviewProtection protection;
    RewritePreviewReconstructionCapabilityPlan capabilityPlan;

    bool operator==(const RewritePreviewPlainTextReconstructionRequest&) const = default;
};

struct RewritePreviewPlainTextReconstructionResult {
    Text previewText;
    RewritePreviewReconstructionCapabilitySummary capabilitySummary;

    bool operator==(const RewritePreviewPlainTextReconstructionResult&) const = default;
};

using RewritePreviewPlainTextReconstructionRequestBuilder =
    StageRequestBuilder<RewritePreviewPlainTextReconstructionRequest>;

struct RewritePreviewPlainTextReconstructionBoundary {
    RewritePreviewProtectionRestorer restorer{};

    // Throws RewritePreviewProtectionError::Case::protectedReferencesChanged when a placeholder
    // went missing or was doubled.
    RewritePreviewPlainTextReconstructionResult
    reconstruct(const RewritePreviewPlainTextReconstructionRequest& request) const;

    bool operator==(const RewritePreviewPlainTextReconstructionBoundary&) const = default;
};

using RewritePreviewPlainTextReconstructor =
    StageReconstructor<RewritePreviewPlainTextReconstructionRequestBuilder,
                       RewritePreviewPlainTextReconstructionBoundary>;

// --- deferred format reconstruction ---------------------------------------------------------

// The request of the routed and of the deferred stage: the same four parts.
struct RewritePreviewRoutedReconstructionParts {
    Text rewrittenText;
    RewritePreviewProtection protection;
    RewritePreviewReconstructionCapabilityPlan capabilityPlan;
    RewritePreviewReconstructionRoutePlan routePlan;

    bool operator==(const RewritePreviewRoutedReconstructionParts&) const = default;
};

struct RewritePreviewDeferredFormatReconstructionRequest : RewritePreviewRoutedReconstructionParts {
    bool operator==(const RewritePreviewDeferredFormatReconstructionRequest&) const = default;
};

// No text: the format-preserving rebuild itself is deferred.
struct RewritePreviewDeferredFormatReconstructionResult {
    RewritePreviewReconstructionRoutePlan routePlan;
    RewritePreviewReconstructionCapabilitySummary capabilitySummary;

    std::string telemetrySummary() const;

    bool operator==(const RewritePreviewDeferredFormatReconstructionResult&) const = default;
};

// The deferred stage was handed a plain-text route plan. Carries no message.
class RewritePreviewDeferredFormatReconstructionError : public std::exception {
public:
    enum class Case { invalidRoute };

    explicit RewritePreviewDeferredFormatReconstructionError(Case errorCase = Case::invalidRoute)
        : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override {
        return "deferred format reconstruction given a plain-text route";
    }
    bool operator==(const RewritePreviewDeferredFormatReconstructionError& other) const {
        return case_ == other.case_;
    }

private:
    Case case_;
};

using RewritePreviewDeferredFormatReconstructionRequestBuilder =
    StageRequestBuilder<RewritePreviewDeferredFormatReconstructionRequest>;

struct RewritePreviewDeferredFormatReconstructionBoundary {
    RewritePreviewProtectionRestorer protectionRestorer{};

    // Throws RewritePreviewDeferredFormatReconstructionError for a plain-text route (before any
    // restoring), else RewritePreviewProtectionError when the placeholders did not survive.
    RewritePreviewDeferredFormatReconstructionResult
    reconstruct(const RewritePreviewDeferredFormatReconstructionRequest& request) const;

    bool operator==(const RewritePreviewDeferredFormatReconstructionBoundary&) const = default;
};

using RewritePreviewDeferredFormatReconstructor =
    StageReconstructor<RewritePreviewDeferredFormatReconstructionRequestBuilder,
                       RewritePreviewDeferredFormatReconstructionBoundary>;

// --- routed reconstruction ------------------------------------------------------------------

enum class RewritePreviewRoutedReconstructionOutcome {
    plainTextPreviewReady,
    formatPreservingDeferred,
};

template <> struct EnumTable<RewritePreviewRoutedReconstructionOutcome> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewRoutedReconstructionOutcome::plainTextPreviewReady,
                  "plain_text_preview_ready"},
        EnumEntry{RewritePreviewRoutedReconstructionOutcome::formatPreservingDeferred,
                  "format_preserving_deferred"},
    };
};

struct RewritePreviewRoutedReconstructionRequest : RewritePreviewRoutedReconstructionParts {
    bool operator==(const RewritePreviewRoutedReconstructionRequest&) const = default;
};

// Which stage ran. A stage result that does not belong to the outcome is dropped when the result
// is built.
struct RewritePreviewRoutedReconstructionResult {
    RewritePreviewRoutedReconstructionOutcome outcome =
        RewritePreviewRoutedReconstructionOutcome::plainTextPreviewReady;
    RewritePreviewReconstructionRoutePlan routePlan;
    std::optional<RewritePreviewPlainTextReconstructionResult> plainTextResult;
    std::optional<RewritePreviewDeferredFormatReconstructionResult> deferredFormatResult;

    RewritePreviewRoutedReconstructionResult() = default;
    RewritePreviewRoutedReconstructionResult(
        RewritePreviewRoutedReconstructionOutcome outcome,
        RewritePreviewReconstructionRoutePlan routePlan,
        std::optional<RewritePreviewPlainTextReconstructionResult> plainTextResult = std::nullopt,
        std::optional<RewritePreviewDeferredFormatReconstructionResult> deferredFormatResult =
            std::nullopt);

    std::optional<Text> previewText() const;
    // The stage result's summary, else the route plan's own.
    const RewritePreviewReconstructionCapabilitySummary& capabilitySummary() const;
    std::string telemetrySummary() const;

    bool operator==(const RewritePreviewRoutedReconstructionResult&) const = default;
};

using RewritePreviewRoutedReconstructionRequestBuilder =
    StageRequestBuilder<RewritePreviewRoutedReconstructionRequest>;

struct RewritePreviewRoutedReconstructionBoundary {
    RewritePreviewPlainTextReconstructor plainTextReconstructor{};
    RewritePreviewDeferredFormatReconstructor deferredFormatReconstructor{};

    // Raises whatever the chosen stage raises; only deferred routes reach the deferred stage, so
    // in practice that is RewritePreviewProtectionError alone.
    RewritePreviewRoutedReconstructionResult
    reconstruct(const RewritePreviewRoutedReconstructionRequest& request) const;

    bool operator==(const RewritePreviewRoutedReconstructionBoundary&) const = default;
};

using RewritePreviewRoutedReconstructor =
    StageReconstructor<RewritePreviewRoutedReconstructionRequestBuilder,
                       RewritePreviewRoutedReconstructionBoundary>;

} // namespace murla
