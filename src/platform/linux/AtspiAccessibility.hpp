#pragma once

// The Accessibility port over AT-SPI, the desktop accessibility bus.
//
// Elements are AT-SPI objects named by (bus name, object path). Toolkits count text offsets
// differently: GTK in Unicode code points, Qt in UTF-16 units; this layer converts so callers see
// UTF-16 units only. Every call waits at most the configured time-out, so an application that
// stops answering reads as absent or false instead of freezing the caller. libatspi is not
// thread-safe: calls from several threads take turns.

#include "platform/Accessibility.hpp"

#include <chrono>
#include <functional>

namespace murla {

class AtspiAccessibility final : public Accessibility {
public:
    // `frontmostPid` names the application owning the active window (the desktop has no
    // system-wide focused element of its own).
    explicit AtspiAccessibility(
        std::function<std::optional<pid_t>()> frontmostPid,
        std::chrono::milliseconds callTimeout = std::chrono::milliseconds(1000));
    ~AtspiAccessibility() override;

    bool isTrusted(bool prompt) override;
    std::optional<AccessibleElement> systemFocusedElement() override;
    std::optional<AccessibleElement> focusedElement(pid_t pid) override;
    std::optional<pid_t> processId(const AccessibleElement& element) override;
    std::optional<AccessibleElement> window(const AccessibleElement& element) override;
    std::optional<AccessibleElement> focusedWindow(pid_t pid) override;

    std::optional<std::string> stringAttribute(const AccessibleElement& element,
                                               std::string_view name) override;
    std::optional<bool> booleanAttribute(const AccessibleElement& element,
                                         std::string_view name) override;
    std::optional<UTF16TextRange> rangeAttribute(const AccessibleElement& element,
                                                 std::string_view name) override;
    std::optional<ScreenRect> frame(const AccessibleElement& element) override;
    std::vector<std::string> attributeNames(const AccessibleElement& element) override;
    std::vector<std::string> parameterizedAttributeNames(const AccessibleElement& element) override;
    bool isSettable(const AccessibleElement& element, std::string_view name) override;

    std::optional<std::string> stringForRange(const AccessibleElement& element,
                                              UTF16TextRange range) override;
    std::optional<ScreenRect> boundsForRange(const AccessibleElement& element,
                                             UTF16TextRange range) override;

    bool setSelectedRange(const AccessibleElement& element, UTF16TextRange range) override;
    bool setFocused(const AccessibleElement& element) override;
    // Not atomic over AT-SPI: the new text goes in at the end of the selection before the old
    // text is deleted, so a failure between the two steps keeps both texts rather than losing
    // the user's. Answers false when the text read back is not the expected result.
    bool setSelectedText(const AccessibleElement& element, std::string_view text) override;
    // Raising windows is the workspace's job (X11Workspace::activate); always false here.
    bool setApplicationFrontmost(pid_t pid) override;

private:
    std::function<std::optional<pid_t>()> frontmostPid_;
    bool connected_ = false;
};

} // namespace murla
