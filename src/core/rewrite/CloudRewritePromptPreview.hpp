#pragma once

// A plain-text picture of the prompt the cloud service builds for a writing action from the
// four content fields of a rewrite request (text, style label, action, style profile). The
// application sends those fields as data, never this prompt; the preview is for inspecting what
// the model is told.

#include "core/vocabulary/WritingAction.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct CloudRewritePromptPreview {
    std::string system;
    std::string user;

    // "System:\n<system>\n\nUser:\n<user>".
    std::string combined() const;

    bool operator==(const CloudRewritePromptPreview&) const = default;
};

struct CloudRewritePromptPreviewBuilder {
    // JSON values in the user text are compact, in their own key order, with "/" unescaped.
    static CloudRewritePromptPreview
    preview(std::string_view selectedText, std::string_view stylePreset,
            const WritingActionRequest& action,
            const std::optional<StyleProfileDocument>& styleProfile);

    // The system text of the request's kind.
    static std::string systemInstruction(const WritingActionRequest& action);
    // The system text of a plain Fix request.
    static const std::string& systemInstruction();
};

} // namespace murla
