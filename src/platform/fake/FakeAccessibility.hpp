#pragma once

// An in-memory desktop of accessible elements for tests and headless runs.
//
// A test adds elements, gives them attributes and text, and says which one has the focus; the
// fake answers like a well-behaved toolkit (selected text follows the value and the selection,
// writes change them). `failing` makes named operations answer absent/false ("setSelectedText",
// "stringAttribute:AXValue" for one attribute), `calls` records every write.

#include "base/async/BlockingCheck.hpp"
#include "platform/Accessibility.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace murla {

struct FakeElementState {
    pid_t pid = 0;
    std::map<std::string, std::string, std::less<>> strings;
    std::map<std::string, bool, std::less<>> booleans;
    // The text of a text element; "AXValue", "AXSelectedText" and the range reads follow it.
    std::optional<std::string> text;
    std::optional<UTF16TextRange> selection;
    std::optional<UTF16TextRange> visibleRange;
    std::set<std::string, std::less<>> settable;
    std::vector<std::string> parameterizedNames;
    std::optional<ScreenRect> frame;
    std::optional<AccessibleElement> window;
    // Bounds of a range, when the test wants something other than absent.
    std::function<std::optional<ScreenRect>(UTF16TextRange)> bounds;
    // What the element is, as a bridge names it; absent unless the test says.
    std::optional<AccessibleSurface> surface;
    // What the text holds besides its characters (answered for any range), and the count of
    // objects and links; absent unless the test says.
    std::optional<AccessibleTextStructure> structure;
    std::optional<std::int64_t> objectCount;
    // The element around this one (a text box's paragraph inside a presentation).
    std::optional<AccessibleElement> parent;
};

class FakeAccessibility final : public Accessibility {
public:
    // Blocking calls made on `main` (in a task running there, or outside any task on its thread)
    // end the process, as the real backend's do in builds with assertions on; nullptr stops the
    // check. For flows on virtual time that must hop to the blocking executor.
    void failBlockingCallsOn(const MainThread* main) { blocking_.watch(main); }

    // `identity` names the element; adding an identity twice gives handles to the same element.
    AccessibleElement addElement(const std::string& identity, pid_t pid);
    // Direct access to script an element. The reference stays valid while the fake lives.
    FakeElementState& state(const AccessibleElement& element);

    void setTrusted(bool trusted);
    void setSystemFocus(std::optional<AccessibleElement> element);
    void setApplicationFocus(pid_t pid, std::optional<AccessibleElement> element);
    void setFocusedWindow(pid_t pid, std::optional<AccessibleElement> window);
    // The element the application's window names focused, when it is not the element that holds
    // the caret (a presentation around the paragraph of its text box being edited); without it,
    // the application's focused element is.
    void setWindowFocus(pid_t pid, std::optional<AccessibleElement> element);
    // Operation names that fail from now on; "name:attribute" fails one attribute only.
    void fail(const std::string& operation);
    void clearFailures();
    std::vector<std::string> calls() const;
    std::vector<pid_t> frontmostRequests() const;
    // The applications whose focus was learnt, in order.
    std::vector<pid_t> learnedFocus() const;
    int trustChecksWithPrompt() const;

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
    bool setSelectedText(const AccessibleElement& element, std::string_view text) override;
    bool setApplicationFrontmost(pid_t pid) override;
    std::optional<AccessibleSurface> surface(const AccessibleElement& element,
                                             SurfaceDepth depth) override;
    bool isInsideWindowFocus(const AccessibleElement& element) override;
    // True when the application has a focused element (setApplicationFocus).
    bool learnFocus(pid_t pid) override;
    std::optional<AccessibleTextStructure> textStructure(const AccessibleElement& element,
                                                         UTF16TextRange range) override;
    std::optional<std::int64_t> embeddedObjectCount(const AccessibleElement& element) override;

private:
    bool failing(std::string_view operation, std::string_view attribute = {}) const;
    FakeElementState* find(const AccessibleElement& element);
    void record(std::string call);

    mutable std::recursive_mutex mutex_;
    std::map<std::string, std::unique_ptr<FakeElementState>, std::less<>> elements_;
    bool trusted_ = true;
    int promptedChecks_ = 0;
    std::optional<AccessibleElement> systemFocus_;
    std::map<pid_t, AccessibleElement> applicationFocus_;
    std::map<pid_t, AccessibleElement> focusedWindows_;
    std::map<pid_t, AccessibleElement> windowFocus_;
    std::set<std::string, std::less<>> failures_;
    std::vector<std::string> calls_;
    std::vector<pid_t> frontmostRequests_;
    std::vector<pid_t> learnedFocus_;
    BlockingCallCheck blocking_;
};

} // namespace murla
