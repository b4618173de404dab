#pragma once

// Reading and writing text in other applications through the desktop's accessibility interface.
//
// Attributes are asked for by the names the rest of the product uses ("AXRole", "AXValue",
// "AXSelectedText", …, see `ax`); a backend maps each to what its toolkit bridge offers and
// answers absent for names it cannot serve. Ranges and offsets are UTF-16 code units whatever
// the target application counts in. No call throws: a failure, a vanished element or an
// application that does not answer reads as absent, empty or false.
//
// Threads: every method of Accessibility can block. Each one is a conversation with another
// process over the accessibility bus (isTrusted included) and waits up to the backend's call
// time-out (1 s by default; a search of an application's tree for its focused element makes
// several calls, so up to a few time-outs). Call them on the blocking executor (runBlocking),
// never on the main thread: builds with assertions on end the process when one is. Handles may
// be copied and dropped on any thread.

#include "base/UTF16TextRange.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

namespace ax {
inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view selectedText = "AXSelectedText";
inline constexpr std::string_view selectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view visibleCharacterRange = "AXVisibleCharacterRange";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view description = "AXDescription";
inline constexpr std::string_view placeholderValue = "AXPlaceholderValue";
inline constexpr std::string_view help = "AXHelp";
inline constexpr std::string_view identifier = "AXIdentifier";
inline constexpr std::string_view document = "AXDocument";
inline constexpr std::string_view editable = "AXEditable";
inline constexpr std::string_view focused = "AXFocused";
inline constexpr std::string_view frontmost = "AXFrontmost";
inline constexpr std::string_view window = "AXWindow";
inline constexpr std::string_view focusedWindow = "AXFocusedWindow";
inline constexpr std::string_view position = "AXPosition";
inline constexpr std::string_view size = "AXSize";
// Parameterised attributes.
inline constexpr std::string_view stringForRange = "AXStringForRange";
inline constexpr std::string_view attributedStringForRange = "AXAttributedStringForRange";
inline constexpr std::string_view boundsForRange = "AXBoundsForRange";
} // namespace ax

// A handle to one element of another application's interface. Handles compare by the identity
// of the element they name, not by the handle object: two reads of the same focused field give
// equal handles. A default-made handle names nothing.
class AccessibleElement {
public:
    // What a backend keeps behind a handle.
    class Backing {
    public:
        virtual ~Backing() = default;
        // Names the element uniquely within the session (a backend's object address).
        virtual const std::string& identity() const = 0;
    };

    AccessibleElement() = default;
    explicit AccessibleElement(std::shared_ptr<const Backing> backing)
        : backing_(std::move(backing)) {}

    bool isNull() const { return backing_ == nullptr; }
    const std::string& identity() const;
    template <class T> const T* backingAs() const { return dynamic_cast<const T*>(backing_.get()); }

    friend bool operator==(const AccessibleElement& a, const AccessibleElement& b) {
        return a.isNull() ? b.isNull() : (!b.isNull() && a.identity() == b.identity());
    }

private:
    std::shared_ptr<const Backing> backing_;
};

// Screen coordinates in pixels, origin at the top left of the desktop.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// What kind of surface an element is, as the desktop's accessibility bridge names it: the
// toolkit of its application's bridge ("gtk" for GTK 3 and LibreOffice's GTK 3 plugin, "GTK" for
// GTK 4, "Qt"), the application's own accessible name ("soffice" for LibreOffice) and the roles
// from the element up to its window, the element's first ("paragraph", "panel",
// "document spreadsheet", …).
struct AccessibleSurface {
    std::string toolkit;
    std::string application;
    std::vector<std::string> rolePath;

    bool operator==(const AccessibleSurface&) const = default;
};

// How much of a surface to read: the application's part alone (its toolkit and name, which the
// backend knows with a round trip at most), or the roles up to the window too (a round trip into
// the application for each role and each parent).
enum class SurfaceDepth { application, window };

// What an element's text holds besides its characters, over one range of it. Offsets are the
// element's own, in UTF-16 code units.
struct AccessibleTextStructure {
    // An object character (U+FFFC) of the range, and whether the object it stands for holds
    // words of its own (a link, a paragraph, a list item of a browser's document) rather than none
    // (an image, a frame, a field without text).
    struct EmbeddedObject {
        std::int64_t offset = 0;
        bool holdsText = false;

        bool operator==(const EmbeddedObject&) const = default;
    };

    // Where a run of formatting a reader sees begins or ends strictly inside the range: weight,
    // style, underline, strike-through, a link, font family or size. Spelling marks, the language
    // and syntax colours are no formatting here.
    std::vector<std::int64_t> formattingBoundaries;
    // Whether a run of the range shows such formatting at all.
    bool formatted = false;
    // The links that meet the range, each over the characters it covers.
    std::vector<UTF16TextRange> links;
    std::vector<EmbeddedObject> objects;
    // A paragraph or block of a document (a word processor's, a browser's, a mail composer's),
    // where a line break is a structure of its own and not a character of a plain text field.
    bool richDocument = false;
    // The selection goes on in the element before or after this one (a word processor that
    // holds each paragraph as an element of its own shows each its own part): asked where the
    // range touches the element's start or end, an empty range (a caret) included.
    bool selectionContinuesOutside = false;

    bool operator==(const AccessibleTextStructure&) const = default;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether other applications' interfaces can be read. `prompt` may show the desktop's own
    // hint for turning accessibility on; the answer is still the state at this moment.
    virtual bool isTrusted(bool prompt) = 0;

    // The element with the keyboard focus anywhere on the desktop.
    virtual std::optional<AccessibleElement> systemFocusedElement() = 0;
    // The focused element inside one application.
    virtual std::optional<AccessibleElement> focusedElement(pid_t pid) = 0;
    // The process of the application the element belongs to, as the desktop names applications:
    // for an element served by a process that another application's window embeds (a browser's
    // web process), that application's process.
    virtual std::optional<pid_t> processId(const AccessibleElement& element) = 0;
    // The window an element sits in, and an application's focused window.
    virtual std::optional<AccessibleElement> window(const AccessibleElement& element) = 0;
    virtual std::optional<AccessibleElement> focusedWindow(pid_t pid) = 0;

    virtual std::optional<std::string> stringAttribute(const AccessibleElement& element,
                                                       std::string_view name) = 0;
    virtual std::optional<bool> booleanAttribute(const AccessibleElement& element,
                                                 std::string_view name) = 0;
    // "AXSelectedTextRange" and "AXVisibleCharacterRange".
    virtual std::optional<UTF16TextRange> rangeAttribute(const AccessibleElement& element,
                                                         std::string_view name) = 0;
    // The element's frame ("AXPosition" and "AXSize").
    virtual std::optional<ScreenRect> frame(const AccessibleElement& element) = 0;
    virtual std::vector<std::string> attributeNames(const AccessibleElement& element) = 0;
    virtual std::vector<std::string>
    parameterizedAttributeNames(const AccessibleElement& element) = 0;
    virtual bool isSettable(const AccessibleElement& element, std::string_view name) = 0;

    virtual std::optional<std::string> stringForRange(const AccessibleElement& element,
                                                      UTF16TextRange range) = 0;
    virtual std::optional<ScreenRect> boundsForRange(const AccessibleElement& element,
                                                     UTF16TextRange range) = 0;

    virtual bool setSelectedRange(const AccessibleElement& element, UTF16TextRange range) = 0;
    virtual bool setFocused(const AccessibleElement& element) = 0;
    // Replaces the selected text (inserts at the caret when nothing is selected).
    virtual bool setSelectedText(const AccessibleElement& element, std::string_view text) = 0;
    // Asks the application to bring itself to the front ("AXFrontmost" set to true).
    virtual bool setApplicationFrontmost(pid_t pid) = 0;

    // The element's surface to `depth` (the role path stays empty at `application`); absent
    // where the backend cannot tell (and here).
    virtual std::optional<AccessibleSurface> surface(const AccessibleElement& /*element*/,
                                                     SurfaceDepth /*depth*/) {
        return std::nullopt;
    }
    // Whether `element` is the element its window names focused or lies inside it (a text box's
    // paragraph inside the presentation that holds the focus): selecting in it needs no request
    // for the focus, and some applications drop their selection at one. False here.
    virtual bool isInsideWindowFocus(const AccessibleElement& /*element*/) { return false; }
    // Looks for the field holding the focus in the application of `pid` now and remembers it as
    // the field that took the focus last, as if the application had just announced it. Called
    // when an application comes to the front, before any key grab: a toolkit that drops its
    // focused state while another client grabs the keyboard (GTK) has then nothing to show, and
    // an application already in front when this program started announced nothing since. True
    // when a field was found. Nothing to learn here.
    virtual bool learnFocus(pid_t /*pid*/) { return false; }

    // What the element's text holds over `range` besides its characters; absent where the
    // backend cannot tell (and here).
    virtual std::optional<AccessibleTextStructure>
    textStructure(const AccessibleElement& /*element*/, UTF16TextRange /*range*/) {
        return std::nullopt;
    }
    // How many objects and links the element holds, to be counted again after a write; absent
    // where the backend cannot tell (and here).
    virtual std::optional<std::int64_t> embeddedObjectCount(const AccessibleElement& /*element*/) {
        return std::nullopt;
    }

    std::optional<UTF16TextRange> selectedRange(const AccessibleElement& element) {
        return rangeAttribute(element, ax::selectedTextRange);
    }

    // Runs `reads`, a run of calls into this object, as one visit to the desktop's accessibility
    // layer: the same calls without a hand-over between threads for each of them, and what an
    // element showed earlier in the visit may answer a later read of it (as if read at one
    // moment). A write inside the visit is seen by every read after it. What `reads` throws
    // reaches the caller. Here it simply runs.
    virtual void inOneVisit(const std::function<void()>& reads) { reads(); }
};

} // namespace murla
