#pragma once

// Reads the text the user has selected in the frontmost other application when a writing action
// starts, through accessibility: the text, what the capture saw, an apply context that lets the
// result be written back over exactly that selection, the preview panel's screen anchor, and what
// the editor-integration session is begun with.
//
// A read blocks on the target application as long as its accessibility calls do (and on the
// pasteboard it inventories): run it on the blocking executor. It keeps no state.

#include "app/delivery/SelectionApplyContext.hpp"
#include "app/review/RewritePreviewSelectionAnchor.hpp"
#include "core/capture/SelectionCaptureMetadata.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"
#include "core/delivery/SensitiveContentPolicy.hpp"
#include "integration/document/RichSelectionDocument.hpp"
#include "integration/engine/CapabilityProfile.hpp"
#include "integration/engine/IntegrationVocabulary.hpp"
#include "integration/engine/SelectionAnchor.hpp"
#include "integration/engine/TargetContext.hpp"
#include "platform/Accessibility.hpp"
#include "platform/Workspace.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class SelectionReaderError : public std::exception {
public:
    // selectionUnreadable: the application shows a selection that cannot be read as the words
    // it holds (paragraphs or links held as objects, a label the application draws, a selection
    // reaching beyond the element that shows it); nothing of it may go to a model.
    enum class Case {
        accessibilityNotTrusted,
        noFocusedElement,
        noSelectedText,
        selectionUnreadable
    };

    explicit SelectionReaderError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    std::string userMessage() const;
    const char* what() const noexcept override;

    bool operator==(const SelectionReaderError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

class SelectionReader {
public:
    using SelectionApplyContext = murla::SelectionApplyContext;

    struct CapturedSelection {
        std::string text; // as read, not trimmed
        SelectionCaptureMetadata metadata;
        std::optional<SelectionApplyContext> applyContext;
        std::optional<RewritePreviewSelectionAnchor> rewritePreviewAnchor;
        TargetContext integrationTarget;
        CapabilityProfile integrationCapability;
        RichSelectionDocument integrationDocument;
        SelectionAnchor integrationAnchor;
        IntegrationSupportLevel integrationSupportLevel = IntegrationSupportLevel::copyOnly;
        CaptureStrategyID integrationCaptureStrategy = CaptureStrategyID::macOSService;
        std::vector<MutationStrategyID> integrationMutationStrategies;

        bool operator==(const CapturedSelection&) const = default;
    };

    struct Environment {
        Accessibility& accessibility;
        // Where the selection shows on screen, for the review panel; empty: no anchor.
        std::function<std::optional<RewritePreviewSelectionAnchor>(
            Accessibility&, const AccessibleElement& focusedElement,
            std::optional<pid_t> targetProcessID)>
            previewAnchorCapture = RewritePreviewSelectionAnchorCapture::capture;
        // Major, minor and patch of the running kernel ("6.1.0").
        std::string operatingSystemVersion = currentOperatingSystemVersion();
    };

    // `frontmostApp` is the application that owns the selection (the frontmost other one).
    // Throws SelectionReaderError, or SensitiveContentError for a password manager or a secure
    // field.
    static CapturedSelection readSelection(const Environment& environment,
                                           const std::optional<RunningApplication>& frontmostApp,
                                           const SelectionCaptureOptions& options);

    // "search_field", "text_field", "document_body" or "editable_surface".
    static std::string surfaceCategory(std::string_view role,
                                       const std::optional<std::string>& subrole);
    // The first three numbers of a kernel release ("6.1.0-18-amd64" → "6.1.0"), missing ones 0.
    static std::string operatingSystemVersionFromRelease(std::string_view release);
    static std::string currentOperatingSystemVersion();
    // Seconds since 1970 in the shortest decimal that reads back as the same double.
    static std::string launchToken(const RunningApplication& application);
};

} // namespace murla
