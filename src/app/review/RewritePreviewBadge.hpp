#pragma once

// The context badges of a preview (where it ran, what the target supports, which action and
// policy, the language pair, the target application) and the inputs they are built from.

#include "core/vocabulary/WritingAction.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla {

struct RewritePreviewBadge {
    // "model", "support", "action", "policy", "translate" or "target".
    std::string id;
    std::optional<std::string> title;
    std::string value;
    // A system symbol name, drawn through the icon map of the widgets.
    std::string systemImage;

    // "Title: value", or the value alone when there is no title or it is empty.
    std::string displayText() const;

    bool operator==(const RewritePreviewBadge&) const = default;
};

// What the badges read of the review state.
struct RewritePreviewBadgeInputs {
    // "Local" or "Cloud" once a result exists, else empty.
    std::string modelDescription;
    IntegrationSupportLevel integrationSupportLevel = IntegrationSupportLevel::plainText;
    WritingActionKind lastWritingActionKind = WritingActionKind::edit;
    ModelExecutionPolicy lastModelExecutionPolicy = ModelExecutionPolicy::automatic;
    TranslationLanguagePair currentTranslationPair = TranslationLanguagePair::defaultPair();
    std::string selectedTextTargetAppName;
    std::string previousAppName;

    bool operator==(const RewritePreviewBadgeInputs&) const = default;
};

std::vector<RewritePreviewBadge> rewritePreviewBadges(const RewritePreviewBadgeInputs& inputs);

} // namespace murla
