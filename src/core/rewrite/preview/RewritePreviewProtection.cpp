/*
 * Wraps one selection in two steps that run in order: preparation swaps protected stretches for
 * placeholders and yields the text to rewrite, and restoration later undoes this on the rewritten
 * text. The value returned by the first step holds the original and the optional plan, so that
 * same value must be passed to the second. The builder and boundary types forward to these two
 * operations, apart from the choice of mode. Plan errors leave both steps as one exception type,
 * and the plain-text reconstruction puts a word diff and an outcome on top of restoration.
 */
#include "core/rewrite/preview/RewritePreviewProtection.hpp"

#include "base/Regex.hpp"
#include "base/Unicode.hpp"

#include <utility>

namespace murla {

namespace {

using StateOutcome = RewritePreviewPreviewStateAssemblyOutcome;

RewritePreviewProtection protectionFromPlan(std::string_view originalText,
                                            std::optional<ProtectedSpanPlaceholderPlan> plan) {
    RewritePreviewProtection protection;
    protection.originalText = std::string(originalText);
    // The prompt text is read before the next line moves the plan. Swapped, promptText would be
    // read from a moved-from plan.
    protection.rewriteInput = plan ? plan->promptText : Text(originalText);
    protection.protectedPlan = std::move(plan);
    return protection;
}

// A timed-out classification is refused like a broken plan: the selection is never sent with
// its addresses and links in the clear.
template <class MakePlan>
RewritePreviewProtection prepareWith(std::string_view originalText, MakePlan makePlan) {
    try {
        // makePlan is called inside the try, so errors from classifying spans and from building
        // the plan are both translated here.
        return protectionFromPlan(originalText, makePlan());
    } catch (const ProtectedSpanPlaceholderError&) {
        throw RewritePreviewProtectionError(
            RewritePreviewProtectionError::Case::invalidProtectedReferences);
    } catch (const RegexTimeout&) {
        throw RewritePreviewProtectionError(
            RewritePreviewProtectionError::Case::invalidProtectedReferences);
    }
}

} // namespace

const char* RewritePreviewProtectionError::what() const noexcept {
    switch (case_) {
    case Case::invalidProtectedReferences:
        return "protected references could not be prepared";
    case Case::protectedReferencesChanged:
        return "protected references changed in the rewritten text";
    }
    // Reached if case_ holds a value outside the two enumerators; it keeps a string on that path
    // too.
    return "rewrite preview protection error";
}

RewritePreviewProtection RewritePreviewProtection::prepare(std::string_view originalText) {
    // Passing a lambda delays the plan call until the try block in prepareWith is active. It can
    // capture by reference because it runs before this function returns.
    return prepareWith(originalText, [&] {
        return ProtectedSpanPlaceholderPlan::protectedReferencePlan(originalText);
    });
}

RewritePreviewProtection
RewritePreviewProtection::prepareAllProtectedSpans(std::string_view originalText) {
    // The return type is spelled out because the branches return nullopt and the result of build,
    // from which no single type could be deduced.
    return prepareWith(originalText, [&]() -> std::optional<ProtectedSpanPlaceholderPlan> {
        auto spans = classifyProtectedSpans(originalText);
        // No spans means no plan, so rewriteInput equals the original and restoration later hands
        // the answer back as it came.
        if (spans.empty()) {
            return std::nullopt;
        }
        return ProtectedSpanPlaceholderPlan::build(originalText, std::move(spans));
    });
}

std::optional<std::string> RewritePreviewProtection::metadataSummary() const {
    if (!protectedPlan) {
        return std::nullopt;
    }
    return protectedPlan->metadataSummary();
}

std::string RewritePreviewProtection::restoredPreviewText(std::string_view rewrittenText) const {
    if (!protectedPlan) {
        return std::string(rewrittenText);
    }
    try {
        return protectedPlan->restoredText(rewrittenText, originalText.view());
    } catch (const ProtectedSpanPlaceholderError&) {
        // The same plan exception is reported as invalidProtectedReferences during preparation and
        // as protectedReferencesChanged here, so the case tells the caller which step failed.
        throw RewritePreviewProtectionError(
            RewritePreviewProtectionError::Case::protectedReferencesChanged);
    }
}

RewritePreviewProtectionMode LiveRewritePreviewProtectionModeResolver::mode(
    const LiveRewritePreviewProtectionModeRequest& request) const {
    // Both conditions must hold. For example, allowsAllProtectedSpans = true with source
    // liveEditing still gives protectedReferencesOnly, so setting the flag alone does not widen
    // live editing.
    const bool wider =
        request.allowsAllProtectedSpans &&
        request.source == LiveRewritePreviewProtectionModeRequestSource::nonLiveHelper;
    return wider ? RewritePreviewProtectionMode::allProtectedSpans
                 : RewritePreviewProtectionMode::protectedReferencesOnly;
}

RewritePreviewProtectionRequest LiveRewritePreviewProtectionRequestBuilder::request(
    std::string_view originalText,
    const LiveRewritePreviewProtectionModeRequest& modeRequest) const {
    return {std::string(originalText), modeResolver.mode(modeRequest)};
}

RewritePreviewProtection RewritePreviewProtectionRequestBoundary::prepare(
    const RewritePreviewProtectionRequest& request) const {
    if (request.mode == RewritePreviewProtectionMode::allProtectedSpans) {
        return RewritePreviewProtection::prepareAllProtectedSpans(request.originalText.view());
    }
    return RewritePreviewProtection::prepare(request.originalText.view());
}

RewritePreviewProtection LiveRewritePreviewProtectionPreparer::prepare(
    std::string_view originalText,
    const LiveRewritePreviewProtectionModeRequest& modeRequest) const {
    return requestBoundary.prepare(requestBuilder.request(originalText, modeRequest));
}

std::string RewritePreviewProtectionRestorePolicy::restoredPreviewText(
    std::string_view rewrittenText, const RewritePreviewProtection& protection) const {
    return protection.restoredPreviewText(rewrittenText);
}

RewritePreviewProtectionRestoreRequest RewritePreviewProtectionRestoreRequestBuilder::request(
    std::string_view rewrittenText, const RewritePreviewProtection& protection) const {
    // The protection is copied into the request, its plan included, so the caller's value stays
    // usable for another restoration.
    return {std::string(rewrittenText), protection};
}

std::string RewritePreviewProtectionRestoreRequestBoundary::restoredPreviewText(
    const RewritePreviewProtectionRestoreRequest& request) const {
    return restorePolicy.restoredPreviewText(request.rewrittenText.view(), request.protection);
}

std::string RewritePreviewProtectionRestorer::restoredPreviewText(
    std::string_view rewrittenText, const RewritePreviewProtection& protection) const {
    return requestBoundary.restoredPreviewText(requestBuilder.request(rewrittenText, protection));
}

RewritePreviewPreviewStateAssemblyResult::RewritePreviewPreviewStateAssemblyResult(
    RewritePreviewPreviewStateAssemblyOutcome outcome,
    RewritePreviewRoutedApplyAvailabilityOutcome availabilityOutcome,
    std::optional<Text> previewText, std::vector<DiffToken> diffTokens,
    std::vector<DiffHunk> diffHunks, Text statusMessage)
    : outcome(outcome), availabilityOutcome(availabilityOutcome),
      statusMessage(std::move(statusMessage)) {
    // The three content members are missing from the initializer list and so start empty; under
    // noApply they stay that way. The this-> prefix is needed because the parameters have the same
    // names as the members.
    if (outcome != StateOutcome::noApply) {
        this->previewText = std::move(previewText);
        this->diffTokens = std::move(diffTokens);
        this->diffHunks = std::move(diffHunks);
    }
}

namespace PlainTextRewritePreview {

RewritePreviewPreviewStateAssemblyResult reconstruct(std::string_view rewrittenText,
                                                     const RewritePreviewProtection& protection) {
    // Restoring comes first so that the diff compares the real selection with real text, not with
    // placeholders. If it throws, no result is built.
    std::string restored = protection.restoredPreviewText(rewrittenText);
    auto tokens = DiffEngine::diffWords(protection.originalText.view(), restored);
    // Compared before restored is moved into the result. Canonical equality ignores how a
    // character is composed: é as one code point equals e followed by a combining acute accent,
    // and that pair gives noChangesPreviewReady.
    const bool unchanged = unicode::canonicallyEqual(restored, protection.originalText.view());
    auto hunks = DiffEngine::hunks(tokens);
    return RewritePreviewPreviewStateAssemblyResult(
        unchanged ? StateOutcome::noChangesPreviewReady : StateOutcome::previewReady,
        RewritePreviewRoutedApplyAvailabilityOutcome::plainTextPreviewReady,
        Text(std::move(restored)), std::move(tokens), std::move(hunks),
        unchanged ? "Looks good. No changes needed." : "Preview ready.");
}

} // namespace PlainTextRewritePreview

} // namespace murla
