#pragma once

// The last working stage of the preview pipeline: from the selection and the apply-availability
// verdict to what the review surface shows.

#include "base/Text.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedApplyAvailability.hpp"
#include "core/rewrite/preview/RewritePreviewStage.hpp"

namespace murla {

struct RewritePreviewPreviewStateAssemblyRequest {
    Text originalText;
    RewritePreviewRoutedApplyAvailabilityResult applyAvailability;

    bool operator==(const RewritePreviewPreviewStateAssemblyRequest&) const = default;
};

using RewritePreviewPreviewStateAssemblyRequestBuilder =
    StageRequestBuilder<RewritePreviewPreviewStateAssemblyRequest>;

struct RewritePreviewPreviewStateAssemblyBoundary {
    // Never fails. Anything that may not be applied becomes the one no-apply state with the
    // deferred message, whatever the reason.
    RewritePreviewPreviewStateAssemblyResult
    state(const RewritePreviewPreviewStateAssemblyRequest& request) const;

    bool operator==(const RewritePreviewPreviewStateAssemblyBoundary&) const = default;
};

} // namespace murla
