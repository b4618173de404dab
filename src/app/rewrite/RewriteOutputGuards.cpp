/*
 * Carries a model's answer through a chain of guards picked by the kind of action and returns the
 * text to show. One candidate string passes from guard to guard, each returning it or a
 * replacement, so their order decides what the later ones see. The two fallbacks step in only when
 * the answer equals the input apart from white space. The selection's outer white space is
 * restored last, after every guard that might have trimmed it. The object holds just the small-fix
 * switch and the activity callback, which is called without a test and so must not be empty.
 */
#include "app/rewrite/RewriteOutputGuards.hpp"

#include "base/Regex.hpp"
#include "base/Unicode.hpp"
#include "core/rewrite/RewriteOutputSanitizer.hpp"
#include "core/rewrite/RewriteSmallFixFilter.hpp"
#include "core/styles/TranslationDirectionResolver.hpp"

#include <utility>

namespace murla {

namespace {

// Differences in white space do not count, but case and punctuation do: "a  b" and "a b" are the
// same answer, "A b" is another.
bool sameAnswer(std::string_view left, std::string_view right) {
    return RewriteOutputGuards::normalizedRewriteComparison(left) ==
           RewriteOutputGuards::normalizedRewriteComparison(right);
}

} // namespace

RewriteOutputGuards::RewriteOutputGuards(bool ignoreSmallFixes, Record record)
    : ignoreSmallFixes_(ignoreSmallFixes), record_(std::move(record)) {}

// Trimming comes first so that no blank is left at either end by the replacement: "  a \n b "
// becomes "a \n b", then "a b".
std::string RewriteOutputGuards::normalizedRewriteComparison(std::string_view text) {
    const Regex whiteSpaceRun("\\s+");
    return whiteSpaceRun.replaceAll(unicode::trim(text), " ");
}

std::string RewriteOutputGuards::keepingSelectionsOuterWhiteSpace(std::string_view original,
                                                                  std::string_view candidate) {
    const std::string trimmed = unicode::trim(candidate);
    // A blank answer has no words to wrap, so it goes back as it came instead of gaining the
    // selection's white space.
    if (trimmed.empty()) {
        return std::string(candidate);
    }
    // These four are lengths in bytes of the white space at each end, not positions. For the
    // original " one\n" and the answer "two" they are 0 and 0 for the answer, 1 and 1 for the
    // original, which gives " two\n".
    const std::size_t candidateStart = candidate.size() - unicode::trimStart(candidate).size();
    const std::size_t candidateEnd = candidate.size() - unicode::trimEnd(candidate).size();
    const std::size_t originalStart = original.size() - unicode::trimStart(original).size();
    const std::size_t originalEnd = original.size() - unicode::trimEnd(original).size();
    // Trimming a blank original removes all of it, so its start length equals its size; an empty
    // one passes as 0 >= 0. Without this exit, a blank original's whole run could be added at both
    // ends.
    if (originalStart >= original.size()) {
        return std::string(candidate); // a blank selection has no words to keep apart
    }
    // The answer's own white space stays where it is as long as the selection's: a line break
    // the layout guard put back is not added a second time.
    const std::string_view leading = candidateStart < originalStart
                                         ? original.substr(0, originalStart)
                                         : candidate.substr(0, candidateStart);
    // The end is settled apart from the start, and the answer keeps its own on a tie or when
    // longer: an answer ending in two line breaks keeps both even if the selection ended in one.
    const std::string_view trailing = candidateEnd < originalEnd
                                          ? original.substr(original.size() - originalEnd)
                                          : candidate.substr(candidate.size() - candidateEnd);
    return std::string(leading) + trimmed + std::string(trailing);
}

std::string RewriteOutputGuards::guarded(const WritingActionRequest& request,
                                         std::string_view original, std::string_view modelText,
                                         std::string_view provider) const {
    // The white space around the selection is the user's, not the model's: an answer trimmed by
    // the model or the sanitizer would otherwise join the words around it when written back.
    return keepingSelectionsOuterWhiteSpace(original,
                                            chained(request, original, modelText, provider));
}

// Runs the guards for one kind of action; the result may still lack the selection's outer white
// space, so callers should go through guarded.
std::string RewriteOutputGuards::chained(const WritingActionRequest& request,
                                         std::string_view original, std::string_view modelText,
                                         std::string_view provider) const {
    std::string candidate = RewriteOutputSanitizer::normalizingGeneratedLongDashes(modelText);
    switch (request.kind) {
    case WritingActionKind::edit:
        candidate = sanitizedProviderRewriteCandidate(original, candidate, provider);
        // Comes after the sanitizer, so that an unchanged sentence inside a wrapper is still
        // recognised as unchanged once the wrapper is gone.
        candidate =
            obviousGrammarFallbackIfProviderReturnedUnchanged(original, candidate, provider);
        // Follows the fallback so that a replaced sentence also gets the original's line layout,
        // and precedes the small-fix filter, which then compares text already laid out.
        candidate = RewriteLayoutReconciler::preservingOriginalNewlineLayout(original, candidate);
        return smallFixFilteredProviderRewriteCandidate(original, candidate, provider);
    // Has neither the grammar fallback nor the layout guard, so an unchanged answer stands and
    // line breaks may differ from the original's.
    case WritingActionKind::native:
        candidate = sanitizedProviderRewriteCandidate(original, candidate, provider);
        return smallFixFilteredProviderRewriteCandidate(original, candidate, provider);
    case WritingActionKind::translate:
        candidate =
            RewriteOutputSanitizer::strippingGeneratedTrailingStopSequences(candidate, original);
        // An answer that was empty, or became so when stripped, turns into the original. That
        // counts as unchanged in the next step, so the short-phrase table gets its chance; failing
        // that, the user sees the original text and not a blank.
        if (candidate.empty()) {
            candidate = std::string(original);
        }
        return shortTranslationFallbackIfProviderReturnedUnchanged(original, candidate, request,
                                                                   provider);
    }
    // Only a kind outside the enumerators gets here, with nothing but its long dashes normalised.
    return candidate;
}

std::string RewriteOutputGuards::sanitizedProviderRewriteCandidate(
    std::string_view original, std::string_view candidate, std::string_view provider) const {
    std::string sanitized = RewriteOutputSanitizer{}.sanitize(candidate, original);
    // An exact comparison, so a change in white space alone is reported as well.
    if (sanitized != candidate) {
        record_("selection.rewrite.output_sanitized",
                "provider=" + std::string(provider) + " wrapper_or_label_removed=true");
    }
    return sanitized;
}

std::string RewriteOutputGuards::obviousGrammarFallbackIfProviderReturnedUnchanged(
    std::string_view original, std::string_view candidate, std::string_view provider) const {
    if (!sameAnswer(candidate, original)) {
        return std::string(candidate);
    }
    const std::optional<std::string> correction =
        RewriteStub::obviousShortGrammarCorrection(original);
    // With no known correction, or one that matches the answer already there, the candidate is
    // kept and nothing is recorded.
    if (!correction || sameAnswer(*correction, candidate)) {
        return std::string(candidate);
    }
    record_("selection.rewrite.obvious_grammar_fallback",
            "provider=" + std::string(provider) +
                " unchanged_output=true fallback=obvious_short_grammar");
    return *correction;
}

std::string RewriteOutputGuards::smallFixFilteredProviderRewriteCandidate(
    std::string_view original, std::string_view candidate, std::string_view provider) const {
    if (!ignoreSmallFixes_) {
        return std::string(candidate);
    }
    RewriteSmallFixFilterResult result = RewriteSmallFixFilter{}.filter(candidate, original);
    // The counts decide only whether an entry is written; the filter's text is returned either
    // way.
    if (result.restoredCasingCount > 0 || result.removedTerminalPeriodCount > 0 ||
        result.restoredTerminalPunctuationCount > 0 || result.restoredDashSeparatorCount > 0 ||
        result.normalizedLongDashCount > 0) {
        record_(
            "selection.rewrite.small_fixes_ignored",
            "provider=" + std::string(provider) +
                " casing_restored=" + std::to_string(result.restoredCasingCount) +
                " terminal_periods_removed=" + std::to_string(result.removedTerminalPeriodCount) +
                " terminal_punctuation_restored=" +
                std::to_string(result.restoredTerminalPunctuationCount) +
                " dash_separators_restored=" + std::to_string(result.restoredDashSeparatorCount) +
                " long_dashes_normalized=" + std::to_string(result.normalizedLongDashCount));
    }
    // The move is written out because a member of a local object is not moved implicitly on
    // return, as the object itself would be.
    return std::move(result.text);
}

// Looks up the original, not the candidate, and only when the two are the same answer; a real
// translation is never replaced by the table's.
std::string RewriteOutputGuards::shortTranslationFallbackIfProviderReturnedUnchanged(
    std::string_view original, std::string_view candidate, const WritingActionRequest& request,
    std::string_view provider) const {
    if (!sameAnswer(candidate, original)) {
        return std::string(candidate);
    }
    const TranslationLanguagePair pair =
        request.translationPair.value_or(TranslationLanguagePair::defaultPair());
    const std::optional<std::string> translation =
        ShortTranslationFallback::translation(original, pair, request.translationDirection);
    if (!translation || sameAnswer(*translation, candidate)) {
        return std::string(candidate);
    }
    // Worked out for the activity entry alone. The lookup above was given the request's optional
    // direction as it stands, so a change here alters the record but not the translation.
    const TranslationDirection direction = request.translationDirection.value_or(
        TranslationDirectionResolver::direction(original, pair));
    record_("selection.translate.short_fallback",
            "provider=" + std::string(provider) + " unchanged_output=true direction=" +
                direction.sourceLanguageCode.str() + "->" + direction.targetLanguageCode.str());
    return *translation;
}

} // namespace murla
