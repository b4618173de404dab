#pragma once

// The Accessibility port over AT-SPI, the desktop accessibility bus.
//
// Elements are AT-SPI objects named by (bus name, object path). Toolkits count text offsets
// differently: GTK in Unicode code points, Qt in UTF-16 units; this layer converts so callers see
// UTF-16 units only. Every call waits at most the configured time-out, so an application that
// stops answering reads as absent or false instead of freezing the caller. The time-out belongs
// to libatspi and so to the whole process: it is set once, by the composition root through
// setCallTimeout (1 s until then), never per object.
//
// All accessibility work runs on one thread of its own (`atspiThread`); callers wait there for
// their answer. No call therefore runs on the caller's thread, which matters to the thread that
// serves the clipboard: a Qt application waiting for our clipboard data does not answer
// accessibility calls, and a thread doing both would deadlock the paste. On that thread the work
// waits behind the announcements read but not handled yet, so a question asked after an
// application announced a change is answered knowing it.
//
// The focused element and the active window are those the applications last announced (focus
// and window activation events); when none was announced, or the remembered one has lost the
// focus, is gone or takes no text, the focused editable element is searched for among what the
// application shows (menus left out; "on screen" is the "showing" state, or "visible" in GTK 4,
// which reports "showing" on its windows only). learnFocus runs that search when an application
// comes to the front and keeps what it finds as if announced. When no element that takes text
// holds the focus, the newest one that gained it and still takes text answers, provided nothing
// holds the focus or only an element around it: a key grab takes the focused state from a GTK
// field, and from LibreOffice's paragraph, while a hot key is held. Such a field no longer
// answers once the user moved on from it: it lost the focus while its window stayed active (a
// click on a page's body announces no focus at all), or another element of its window, not one
// around it or inside it, took the focus; a loss that comes with its window's deactivation (the
// grab) is no moving on. The element found is then followed down to where the caret is: an
// element that takes text but has none of its own (LibreOffice's presentation, named focused
// whenever its window is activated again) answers with its child that holds the focus, the
// selection or the caret (the paragraph of the text box being edited).
// Password fields are reported (subrole "AXSecureTextField") but their text is never read or
// written.

#include "platform/Accessibility.hpp"
#include "platform/linux/GLibThread.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace murla {

// The thread that owns this process's accessibility connection: libatspi is not thread-safe,
// and its replies and events are dispatched by this thread's main context. Code that calls
// libatspi directly must do so through `call`.
GLibThread& atspiThread();

class AtspiAccessibility final : public Accessibility {
public:
    // `frontmostPid` names the application owning the active window (the desktop has no
    // system-wide focused element of its own).
    explicit AtspiAccessibility(std::function<std::optional<pid_t>()> frontmostPid);
    ~AtspiAccessibility() override;

    static constexpr std::chrono::milliseconds kDefaultCallTimeout{1000};
    // How long any accessibility call of this process waits for an answer. Process-wide: call it
    // once, before the first object is made.
    static void setCallTimeout(std::chrono::milliseconds timeout);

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
    // text is deleted. When the delete fails the inserted text is deleted again, so the element
    // never keeps both texts. Answers false when the text read back is not the expected result.
    bool setSelectedText(const AccessibleElement& element, std::string_view text) override;
    // Raising windows is the workspace's job (X11Workspace::activate); always false here.
    bool setApplicationFrontmost(pid_t pid) override;
    // The application's part comes from what libatspi keeps of the application (its toolkit,
    // its own element); its name is asked once.
    std::optional<AccessibleSurface> surface(const AccessibleElement& element,
                                             SurfaceDepth depth) override;
    bool isInsideWindowFocus(const AccessibleElement& element) override;
    // Searches the application's tree (as a press would) and keeps the focused field that takes
    // text among the elements that gained the focus.
    bool learnFocus(pid_t pid) override;
    // Formatting runs, links and the objects behind object characters, as the element's bridge
    // shows them (see the names it reads in the source).
    std::optional<AccessibleTextStructure> textStructure(const AccessibleElement& element,
                                                         UTF16TextRange range) override;
    // The element's links and children.
    std::optional<std::int64_t> embeddedObjectCount(const AccessibleElement& element) override;
    void inOneVisit(const std::function<void()>& reads) override;

private:
    struct FocusTracking;

    // The announced focus while it still holds (inside `pid`'s application when one is given),
    // else the focused element searched for in `pid`'s application.
    std::optional<AccessibleElement> focusedElementOf(std::optional<pid_t> pid);
    std::optional<AccessibleElement> focusHolderOf(std::optional<pid_t> pid);

    std::function<std::optional<pid_t>()> frontmostPid_;
    bool connected_ = false;
    // How long the registry's answer to the trust question is taken as still true; touched on
    // the accessibility thread only.
    static constexpr std::chrono::seconds kTrustKept{1};
    std::chrono::steady_clock::time_point trustedUntil_{};
    std::unique_ptr<FocusTracking> tracking_;
};

} // namespace murla
