/*
 * Builds the list of context badges for a preview from a snapshot of the review state. The order
 * of the pushes is the order of the result: model, support, action, policy, translate, target.
 * Support, action and policy are present for any input, while the other three depend on it, so
 * callers should find a badge by its id and not by its position. Text and icon come from separate
 * switches over the same enums, which must grow together.
 */
#include "app/review/RewritePreviewBadge.hpp"

#include "base/Unicode.hpp"

namespace murla {

std::string RewritePreviewBadge::displayText() const {
    // An empty title counts as no title, so the text can't start with a bare ": ".
    if (title && !title->empty()) {
        return *title + ": " + value;
    }
    return value;
}

namespace {

std::string supportLevelText(IntegrationSupportLevel level) {
    switch (level) {
    case IntegrationSupportLevel::fullFormatting:
        return "Full formatting";
    case IntegrationSupportLevel::plainText:
        return "Plain text";
    case IntegrationSupportLevel::captureOnly:
        return "Capture only";
    case IntegrationSupportLevel::copyOnly:
        return "Copy only";
    case IntegrationSupportLevel::blocked:
        return "Blocked";
    case IntegrationSupportLevel::temporarilyUnavailable:
        return "Temporarily unavailable";
    case IntegrationSupportLevel::unsupported:
        return "Unsupported";
    }
    // Reached only by a value outside the enumerators; the badge would then show with an empty
    // text.
    return {};
}

std::string actionIcon(WritingActionKind kind) {
    switch (kind) {
    case WritingActionKind::edit:
        return "checkmark.seal";
    case WritingActionKind::native:
        return "wand.and.stars";
    case WritingActionKind::translate:
        return "translate";
    }
    return {};
}

} // namespace

std::vector<RewritePreviewBadge> rewritePreviewBadges(const RewritePreviewBadgeInputs& inputs) {
    std::vector<RewritePreviewBadge> badges;

    const std::string model = unicode::trim(inputs.modelDescription);
    if (!model.empty()) {
        // Case is folded first, so "Cloud" matches, and so does a longer description that contains
        // the word anywhere.
        const bool cloud = unicode::foldCase(model).find("cloud") != std::string::npos;
        badges.push_back({"model", std::nullopt, model, cloud ? "icloud" : "cpu"});
    }

    // The icon follows whether the level allows automatic apply, not the level's text, so several
    // levels can share one icon.
    badges.push_back(
        {"support", std::nullopt, supportLevelText(inputs.integrationSupportLevel),
         allowsAutomaticApply(inputs.integrationSupportLevel) ? "checkmark.shield" : "doc.on.doc"});

    badges.push_back({"action", "Action", std::string(displayName(inputs.lastWritingActionKind)),
                      actionIcon(inputs.lastWritingActionKind)});

    badges.push_back({"policy", "Policy", std::string(displayName(inputs.lastModelExecutionPolicy)),
                      "arrow.triangle.branch"});

    // The language pair is read for translations alone; for other actions whatever it holds has no
    // effect on the badges.
    if (inputs.lastWritingActionKind == WritingActionKind::translate) {
        const auto& pair = inputs.currentTranslationPair;
        badges.push_back({"translate", "Translate",
                          pair.firstLanguageName.str() + " <-> " + pair.secondLanguageName.str(),
                          "translate"});
    }

    // An empty captured name falls back; a blank one does not, and then yields no badge.
    const std::string& name = inputs.selectedTextTargetAppName.empty()
                                  ? inputs.previousAppName
                                  : inputs.selectedTextTargetAppName;
    // Trimmed after the choice between the two names, so a captured name of spaces still wins over
    // the previous application and then gives no badge.
    const std::string trimmedName = unicode::trim(name);
    if (!trimmedName.empty()) {
        badges.push_back({"target", "App", trimmedName, "app"});
    }
    return badges;
}

} // namespace murla
