/*
 * Turns an apply-availability verdict and the original selection into a displayable result. A
 * refusal, or a verdict without text, returns early with a fixed message; otherwise the two texts
 * are word-diffed and compared to choose between the two ready outcomes.
 */
#include "core/rewrite/preview/RewritePreviewPreviewStateAssembly.hpp"

#include "core/rewrite/DiffEngine.hpp"

#include <string>
#include <utility>

namespace murla {

RewritePreviewPreviewStateAssemblyResult RewritePreviewPreviewStateAssemblyBoundary::state(
    const RewritePreviewPreviewStateAssemblyRequest& request) const {
    using Outcome = RewritePreviewPreviewStateAssemblyOutcome;
    const auto& availability = request.applyAvailability;
    const auto previewText = availability.previewText();
    // Both tests are needed: the text is dereferenced below, so a positive verdict without text
    // must end here too.
    if (!availability.isApplyAvailable() || !previewText) {
        return {Outcome::noApply,
                availability.outcome,
                std::nullopt,
                {},
                {},
                Text(std::string(RewritePreviewPreviewStateAssemblyResult::noApplyUserMessage))};
    }
    auto tokens = DiffEngine::diffWords(request.originalText.view(), previewText->view());
    // Hunks are built from the tokens before the return statement moves the tokens away.
    auto hunks = DiffEngine::hunks(tokens);
    // Canonically equivalent texts count as unchanged; the diff is kept either way.
    const bool unchanged = *previewText == request.originalText;
    return {unchanged ? Outcome::noChangesPreviewReady : Outcome::previewReady,
            availability.outcome,
            previewText,
            std::move(tokens),
            std::move(hunks),
            Text(unchanged ? "Looks good. No changes needed." : "Preview ready.")};
}

} // namespace murla
