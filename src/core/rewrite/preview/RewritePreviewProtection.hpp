#pragma once

// Shielding a selection for one writing action, restoring the shields in the model's answer, and
// rebuilding the plain-text preview (restored text, word diff, status line) the user reviews.

#include "base/Enum.hpp"
#include "base/Text.hpp"
#include "core/rewrite/DiffEngine.hpp"
#include "core/rewrite/ProtectedSpanPlaceholderPlan.hpp"

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// Carries no user text: the caller chooses the message.
class RewritePreviewProtectionError : public std::exception {
public:
    enum class Case { invalidProtectedReferences, protectedReferencesChanged };

    explicit RewritePreviewProtectionError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override;
    bool operator==(const RewritePreviewProtectionError& other) const {
        return case_ == other.case_;
    }

private:
    Case case_;
};

// The selection before and after placeholder substitution.
struct RewritePreviewProtection {
    Text originalText;
    Text rewriteInput; // the plan's prompt text, or the original text without a plan
    std::optional<ProtectedSpanPlaceholderPlan> protectedPlan;

    // The application's preparation: e-mail addresses and links only. Throws
    // RewritePreviewProtectionError::Case::invalidProtectedReferences, also when the text could not
    // be classified in time: such a selection is never sent out unshielded.
    static RewritePreviewProtection prepare(std::string_view originalText);
    // The wider preparation over every span kind (code, mentions, embedded objects too).
    static RewritePreviewProtection prepareAllProtectedSpans(std::string_view originalText);

    std::optional<std::string> metadataSummary() const;

    // The model's answer with the source stretches put back; without a plan the answer comes back
    // unchanged. Throws RewritePreviewProtectionError::Case::protectedReferencesChanged.
    std::string restoredPreviewText(std::string_view rewrittenText) const;

    bool operator==(const RewritePreviewProtection&) const = default;
};

enum class RewritePreviewProtectionMode { protectedReferencesOnly, allProtectedSpans };

template <> struct EnumTable<RewritePreviewProtectionMode> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewProtectionMode::protectedReferencesOnly,
                  "protected_references_only"},
        EnumEntry{RewritePreviewProtectionMode::allProtectedSpans, "all_protected_spans"},
    };
};

struct RewritePreviewProtectionRequest {
    Text originalText;
    RewritePreviewProtectionMode mode = RewritePreviewProtectionMode::protectedReferencesOnly;

    bool operator==(const RewritePreviewProtectionRequest&) const = default;
};

enum class LiveRewritePreviewProtectionModeRequestSource { liveEditing, nonLiveHelper };

template <> struct EnumTable<LiveRewritePreviewProtectionModeRequestSource> {
    static constexpr std::array entries{
        EnumEntry{LiveRewritePreviewProtectionModeRequestSource::liveEditing, "live_editing"},
        EnumEntry{LiveRewritePreviewProtectionModeRequestSource::nonLiveHelper, "non_live_helper"},
    };
};

struct LiveRewritePreviewProtectionModeRequest {
    bool allowsAllProtectedSpans = false;
    LiveRewritePreviewProtectionModeRequestSource source =
        LiveRewritePreviewProtectionModeRequestSource::liveEditing;

    static LiveRewritePreviewProtectionModeRequest liveEditing() {
        return {false, LiveRewritePreviewProtectionModeRequestSource::liveEditing};
    }
    static LiveRewritePreviewProtectionModeRequest nonLiveAllProtectedSpans() {
        return {true, LiveRewritePreviewProtectionModeRequestSource::nonLiveHelper};
    }

    bool operator==(const LiveRewritePreviewProtectionModeRequest&) const = default;
};

struct LiveRewritePreviewProtectionModeResolver {
    // The wider mode only for a helper outside live editing that asks for it.
    RewritePreviewProtectionMode mode(const LiveRewritePreviewProtectionModeRequest& request) const;

    bool operator==(const LiveRewritePreviewProtectionModeResolver&) const = default;
};

struct LiveRewritePreviewProtectionRequestBuilder {
    LiveRewritePreviewProtectionModeResolver modeResolver;

    RewritePreviewProtectionRequest
    request(std::string_view originalText,
            const LiveRewritePreviewProtectionModeRequest& modeRequest) const;

    bool operator==(const LiveRewritePreviewProtectionRequestBuilder&) const = default;
};

struct RewritePreviewProtectionRequestBoundary {
    // Throws RewritePreviewProtectionError.
    RewritePreviewProtection prepare(const RewritePreviewProtectionRequest& request) const;

    bool operator==(const RewritePreviewProtectionRequestBoundary&) const = default;
};

struct LiveRewritePreviewProtectionPreparer {
    LiveRewritePreviewProtectionRequestBuilder requestBuilder;
    RewritePreviewProtectionRequestBoundary requestBoundary;

    // Throws RewritePreviewProtectionError.
    RewritePreviewProtection
    prepare(std::string_view originalText,
            const LiveRewritePreviewProtectionModeRequest& modeRequest) const;

    bool operator==(const LiveRewritePreviewProtectionPreparer&) const = default;
};

struct RewritePreviewProtectionRestorePolicy {
    // Throws RewritePreviewProtectionError::Case::protectedReferencesChanged.
    std::string restoredPreviewText(std::string_view rewrittenText,
                                    const RewritePreviewProtection& protection) const;

    bool operator==(const RewritePreviewProtectionRestorePolicy&) const = default;
};

struct RewritePreviewProtectionRestoreRequest {
    Text rewrittenText;
    RewritePreviewProtection protection;

    bool operator==(const RewritePreviewProtectionRestoreRequest&) const = default;
};

struct RewritePreviewProtectionRestoreRequestBuilder {
    RewritePreviewProtectionRestoreRequest
    request(std::string_view rewrittenText, const RewritePreviewProtection& protection) const;

    bool operator==(const RewritePreviewProtectionRestoreRequestBuilder&) const = default;
};

struct RewritePreviewProtectionRestoreRequestBoundary {
    RewritePreviewProtectionRestorePolicy restorePolicy;

    // Throws RewritePreviewProtectionError::Case::protectedReferencesChanged.
    std::string restoredPreviewText(const RewritePreviewProtectionRestoreRequest& request) const;

    bool operator==(const RewritePreviewProtectionRestoreRequestBoundary&) const = default;
};

struct RewritePreviewProtectionRestorer {
    RewritePreviewProtectionRestoreRequestBuilder requestBuilder;
    RewritePreviewProtectionRestoreRequestBoundary requestBoundary;

    // Throws RewritePreviewProtectionError::Case::protectedReferencesChanged.
    std::string restoredPreviewText(std::string_view rewrittenText,
                                    const RewritePreviewProtection& protection) const;

    bool operator==(const RewritePreviewProtectionRestorer&) const = default;
};

enum class RewritePreviewPreviewStateAssemblyOutcome {
    previewReady,
    noChangesPreviewReady,
    noApply
};

template <> struct EnumTable<RewritePreviewPreviewStateAssemblyOutcome> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewPreviewStateAssemblyOutcome::previewReady, "preview_ready"},
        EnumEntry{RewritePreviewPreviewStateAssemblyOutcome::noChangesPreviewReady,
                  "no_changes_preview_ready"},
        EnumEntry{RewritePreviewPreviewStateAssemblyOutcome::noApply, "no_apply"},
    };
};

enum class RewritePreviewRoutedApplyAvailabilityOutcome {
    plainTextPreviewReady,
    formatPreservingDeferredNoApply,
    plainTextPreviewMissingNoApply,
};

template <> struct EnumTable<RewritePreviewRoutedApplyAvailabilityOutcome> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewRoutedApplyAvailabilityOutcome::plainTextPreviewReady,
                  "plain_text_preview_ready"},
        EnumEntry{RewritePreviewRoutedApplyAvailabilityOutcome::formatPreservingDeferredNoApply,
                  "format_preserving_deferred_no_apply"},
        EnumEntry{RewritePreviewRoutedApplyAvailabilityOutcome::plainTextPreviewMissingNoApply,
                  "plain_text_preview_missing_no_apply"},
    };
};

// What a rewrite preview shows. A noApply result never carries a preview text, tokens or hunks,
// whoever builds it: the constructor drops them.
struct RewritePreviewPreviewStateAssemblyResult {
    static constexpr std::string_view noApplyUserMessage =
        "Murla skipped this rewrite because format-preserving preview reconstruction is deferred.";

    RewritePreviewPreviewStateAssemblyOutcome outcome;
    RewritePreviewRoutedApplyAvailabilityOutcome availabilityOutcome;
    std::optional<Text> previewText; // what accepting the preview writes back
    std::vector<DiffToken> diffTokens;
    std::vector<DiffHunk> diffHunks;
    Text statusMessage;

    RewritePreviewPreviewStateAssemblyResult(
        RewritePreviewPreviewStateAssemblyOutcome outcome,
        RewritePreviewRoutedApplyAvailabilityOutcome availabilityOutcome,
        std::optional<Text> previewText, std::vector<DiffToken> diffTokens,
        std::vector<DiffHunk> diffHunks, Text statusMessage);

    bool isApplyAvailable() const {
        return outcome != RewritePreviewPreviewStateAssemblyOutcome::noApply &&
               previewText.has_value();
    }

    bool operator==(const RewritePreviewPreviewStateAssemblyResult&) const = default;
};

namespace PlainTextRewritePreview {

// Restores the placeholders, diffs the result against the selection and sets the status line.
// Throws RewritePreviewProtectionError::Case::protectedReferencesChanged.
RewritePreviewPreviewStateAssemblyResult reconstruct(std::string_view rewrittenText,
                                                     const RewritePreviewProtection& protection);

} // namespace PlainTextRewritePreview

} // namespace murla
