/*
 * Answers accessibility calls from element states that a test scripts in memory. A handle carries
 * just an identity, and reads and writes on an element look its state up in elements_. The
 * overrides run blocking_.check first, then take mutex_, and answer absent, empty or false when
 * the element is unknown. The focus setters fill their own slots independently, while setFocused()
 * updates the system, application and window focus together. Writes are logged before they are
 * judged, so refused ones appear in calls() too.
 */
#include "platform/fake/FakeAccessibility.hpp"

#include "base/Unicode.hpp"

#include <fmt/format.h>

namespace murla {

using unicode::substringUtf16;
using unicode::utf16Length;
using unicode::utf8OffsetFromUtf16;

namespace {

class FakeBacking final : public AccessibleElement::Backing {
public:
    explicit FakeBacking(std::string identity) : identity_(std::move(identity)) {}
    const std::string& identity() const override { return identity_; }

private:
    std::string identity_;
};

// The range inside a text of `length` UTF-16 units, or absent when it reaches outside.
bool fits(UTF16TextRange range, std::size_t length) {
    // A range ending exactly at the end fits: with length 5, location 2 and length 3 ends at 5 and
    // passes, while location 3 ends at 6 and fails. When upperBound() has no value, the range
    // counts as outside.
    const auto end = range.upperBound();
    return end && static_cast<std::uint64_t>(*end) <= length;
}

} // namespace

// A repeated identity keeps its existing state and pid, so adding one for pid 1 and again for pid
// 2 leaves it with pid 1. Nothing erases from elements_, which keeps references from state()
// valid.
AccessibleElement FakeAccessibility::addElement(const std::string& identity, pid_t pid) {
    std::lock_guard lock(mutex_);
    auto& slot = elements_[identity];
    if (!slot) {
        slot = std::make_unique<FakeElementState>();
        slot->pid = pid;
    }
    return AccessibleElement(std::make_shared<FakeBacking>(identity));
}

// Throws std::out_of_range for an identity that was never added, unlike find(), which reports it
// as null.
FakeElementState& FakeAccessibility::state(const AccessibleElement& element) {
    std::lock_guard lock(mutex_);
    return *elements_.at(element.identity());
}

// Without trust, systemFocusedElement(), focusedElement(), surface(), textStructure(),
// embeddedObjectCount(), isInsideWindowFocus(), learnFocus() and setApplicationFrontmost() answer
// absent or false, while attribute reads and text writes still work.
void FakeAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void FakeAccessibility::setSystemFocus(std::optional<AccessibleElement> element) {
    std::lock_guard lock(mutex_);
    systemFocus_ = std::move(element);
}

// Passing no element removes the entry, so lookups test only for presence. The element set here
// also reads as true for ax::focused in booleanAttribute().
void FakeAccessibility::setApplicationFocus(pid_t pid, std::optional<AccessibleElement> element) {
    std::lock_guard lock(mutex_);
    if (element) {
        applicationFocus_[pid] = *element;
    } else {
        applicationFocus_.erase(pid);
    }
}

void FakeAccessibility::setFocusedWindow(pid_t pid, std::optional<AccessibleElement> window) {
    std::lock_guard lock(mutex_);
    if (window) {
        focusedWindows_[pid] = *window;
    } else {
        focusedWindows_.erase(pid);
    }
}

// An entry here takes the place of the application's focus in isInsideWindowFocus() alone; erasing
// it makes applicationFocus_ count again. focusedElement() does not look at it.
void FakeAccessibility::setWindowFocus(pid_t pid, std::optional<AccessibleElement> element) {
    std::lock_guard lock(mutex_);
    if (element) {
        windowFocus_[pid] = *element;
    } else {
        windowFocus_.erase(pid);
    }
}

void FakeAccessibility::fail(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failures_.insert(operation);
}

void FakeAccessibility::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

std::vector<std::string> FakeAccessibility::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<pid_t> FakeAccessibility::learnedFocus() const {
    std::lock_guard lock(mutex_);
    return learnedFocus_;
}

std::vector<pid_t> FakeAccessibility::frontmostRequests() const {
    std::lock_guard lock(mutex_);
    return frontmostRequests_;
}

int FakeAccessibility::trustChecksWithPrompt() const {
    std::lock_guard lock(mutex_);
    return promptedChecks_;
}

// Expects mutex_ to be held, like find() and record(). A bare operation name fails it for every
// attribute; otherwise the pair is looked up, so isSettable on AXValue is matched by
// "isSettable:AXValue" and not by an entry for another attribute.
bool FakeAccessibility::failing(std::string_view operation, std::string_view attribute) const {
    if (failures_.contains(operation)) {
        return true;
    }
    return !attribute.empty() && failures_.contains(fmt::format("{}:{}", operation, attribute));
}

// Null handles are turned away before identity() is asked, and unknown identities give null too,
// so callers need one check for both.
FakeElementState* FakeAccessibility::find(const AccessibleElement& element) {
    if (element.isNull()) {
        return nullptr;
    }
    auto it = elements_.find(element.identity());
    return it == elements_.end() ? nullptr : it->second.get();
}

void FakeAccessibility::record(std::string call) {
    calls_.push_back(std::move(call));
}

bool FakeAccessibility::isTrusted(bool prompt) {
    blocking_.check("FakeAccessibility::isTrusted");
    std::lock_guard lock(mutex_);
    if (prompt) {
        ++promptedChecks_;
    }
    return trusted_;
}

std::optional<AccessibleElement> FakeAccessibility::systemFocusedElement() {
    blocking_.check("FakeAccessibility::systemFocusedElement");
    std::lock_guard lock(mutex_);
    if (!trusted_ || failing("systemFocusedElement")) {
        return std::nullopt;
    }
    return systemFocus_;
}

std::optional<AccessibleElement> FakeAccessibility::focusedElement(pid_t pid) {
    blocking_.check("FakeAccessibility::focusedElement");
    std::lock_guard lock(mutex_);
    if (!trusted_ || failing("focusedElement")) {
        return std::nullopt;
    }
    auto it = applicationFocus_.find(pid);
    if (it == applicationFocus_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<pid_t> FakeAccessibility::processId(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::processId");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("processId")) {
        return std::nullopt;
    }
    return state->pid;
}

std::optional<AccessibleElement> FakeAccessibility::window(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::window");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("window")) {
        return std::nullopt;
    }
    return state->window;
}

std::optional<AccessibleElement> FakeAccessibility::focusedWindow(pid_t pid) {
    blocking_.check("FakeAccessibility::focusedWindow");
    std::lock_guard lock(mutex_);
    auto it = focusedWindows_.find(pid);
    if (it == focusedWindows_.end() || failing("focusedWindow")) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> FakeAccessibility::stringAttribute(const AccessibleElement& element,
                                                              std::string_view name) {
    blocking_.check("FakeAccessibility::stringAttribute");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("stringAttribute", name)) {
        return std::nullopt;
    }
    // With text set, the value comes from it and a scripted entry of the same name in strings is
    // not reached. An element without text falls through to strings for both names.
    if (state->text && name == ax::value) {
        return state->text;
    }
    if (state->text && name == ax::selectedText) {
        // The test can replace the text through state() and leave the selection behind, so it is
        // checked again here: location 4 with length 2 ends at 6, and in a text cut to 5 units the
        // read is absent.
        if (!state->selection || !fits(*state->selection, utf16Length(*state->text))) {
            return std::nullopt;
        }
        return substringUtf16(*state->text, static_cast<std::size_t>(state->selection->location),
                              static_cast<std::size_t>(state->selection->length));
    }
    auto it = state->strings.find(name);
    if (it == state->strings.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<bool> FakeAccessibility::booleanAttribute(const AccessibleElement& element,
                                                        std::string_view name) {
    blocking_.check("FakeAccessibility::booleanAttribute");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("booleanAttribute", name)) {
        return std::nullopt;
    }
    // Holding the focus of any application answers true. Other elements fall through to booleans,
    // so the answer for them is absent, not false, unless the test scripted one.
    if (name == ax::focused) {
        for (const auto& [pid, focused] : applicationFocus_) {
            if (focused == element) {
                return true;
            }
        }
    }
    auto it = state->booleans.find(name);
    if (it == state->booleans.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<UTF16TextRange> FakeAccessibility::rangeAttribute(const AccessibleElement& element,
                                                                std::string_view name) {
    blocking_.check("FakeAccessibility::rangeAttribute");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("rangeAttribute", name)) {
        return std::nullopt;
    }
    if (name == ax::selectedTextRange) {
        return state->selection;
    }
    if (name == ax::visibleCharacterRange) {
        return state->visibleRange;
    }
    return std::nullopt;
}

std::optional<ScreenRect> FakeAccessibility::frame(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::frame");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("frame")) {
        return std::nullopt;
    }
    return state->frame;
}

std::vector<std::string> FakeAccessibility::attributeNames(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::attributeNames");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("attributeNames")) {
        return {};
    }
    // The set lists a name once even when it is both scripted and derived from the text, and puts
    // the result in sorted order.
    std::set<std::string> names;
    for (const auto& [name, value] : state->strings) {
        names.insert(name);
    }
    for (const auto& [name, value] : state->booleans) {
        names.insert(name);
    }
    // Text makes all three names appear even with no selection, so a listed attribute can still
    // read as absent.
    if (state->text) {
        names.insert({std::string(ax::value), std::string(ax::selectedText),
                      std::string(ax::selectedTextRange)});
    }
    if (state->frame) {
        names.insert({std::string(ax::position), std::string(ax::size)});
    }
    if (state->window) {
        names.insert(std::string(ax::window));
    }
    return {names.begin(), names.end()};
}

std::vector<std::string>
FakeAccessibility::parameterizedAttributeNames(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::parameterizedAttributeNames");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || failing("parameterizedAttributeNames")) {
        return {};
    }
    return state->parameterizedNames;
}

bool FakeAccessibility::isSettable(const AccessibleElement& element, std::string_view name) {
    blocking_.check("FakeAccessibility::isSettable");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    // Settability is just what the test listed; the write operations do not consult it.
    return state != nullptr && !failing("isSettable", name) && state->settable.contains(name);
}

std::optional<std::string> FakeAccessibility::stringForRange(const AccessibleElement& element,
                                                             UTF16TextRange range) {
    blocking_.check("FakeAccessibility::stringForRange");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || !state->text || failing("stringForRange") ||
        !fits(range, utf16Length(*state->text))) {
        return std::nullopt;
    }
    return substringUtf16(*state->text, static_cast<std::size_t>(range.location),
                          static_cast<std::size_t>(range.length));
}

std::optional<ScreenRect> FakeAccessibility::boundsForRange(const AccessibleElement& element,
                                                            UTF16TextRange range) {
    blocking_.check("FakeAccessibility::boundsForRange");
    std::lock_guard lock(mutex_);
    auto* state = find(element);
    if (state == nullptr || !state->bounds || failing("boundsForRange")) {
        return std::nullopt;
    }
    // Runs the test's function with mutex_ held; the mutex is recursive, so the function may call
    // this fake again on the same thread.
    return state->bounds(range);
}

// The range is judged against the current text, and a refused one leaves the previous selection
// untouched.
bool FakeAccessibility::setSelectedRange(const AccessibleElement& element, UTF16TextRange range) {
    blocking_.check("FakeAccessibility::setSelectedRange");
    std::lock_guard lock(mutex_);
    record(
        fmt::format("setSelectedRange {} {} {}", element.identity(), range.location, range.length));
    auto* state = find(element);
    if (state == nullptr || !state->text || failing("setSelectedRange") ||
        !fits(range, utf16Length(*state->text))) {
        return false;
    }
    state->selection = range;
    return true;
}

bool FakeAccessibility::setFocused(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::setFocused");
    std::lock_guard lock(mutex_);
    record(fmt::format("setFocused {}", element.identity()));
    auto* state = find(element);
    if (state == nullptr || failing("setFocused")) {
        return false;
    }
    applicationFocus_[state->pid] = element;
    // The window focus is dropped so that isInsideWindowFocus() follows the new element; a
    // leftover entry would keep winning over applicationFocus_.
    windowFocus_.erase(state->pid);
    systemFocus_ = element;
    return true;
}

// Replaces the selection and leaves an empty one after the inserted text, so repeated calls type
// onwards. In "héllo" with location 1 and length 3, inserting "i" gives "hio" and a caret at 2.
bool FakeAccessibility::setSelectedText(const AccessibleElement& element, std::string_view text) {
    blocking_.check("FakeAccessibility::setSelectedText");
    std::lock_guard lock(mutex_);
    // The text itself stays out of the log, as it would in the product.
    record(fmt::format("setSelectedText {} ({} bytes)", element.identity(), text.size()));
    auto* state = find(element);
    if (state == nullptr || !state->text || failing("setSelectedText")) {
        return false;
    }
    const std::size_t length = utf16Length(*state->text);
    // Without a selection the caret is taken to be at the end: for "ab" that is location 2 and
    // length 0, so the text is appended.
    const UTF16TextRange selection =
        state->selection.value_or(UTF16TextRange{static_cast<std::int64_t>(length), 0});
    if (!fits(selection, length)) {
        return false;
    }
    const std::string& old = *state->text;
    // Selections count UTF-16 units while the string holds UTF-8, so both ends are converted
    // before cutting. In "héllo" the é is one unit but two bytes, so units 1 to 4 become bytes 1
    // to 5.
    const std::size_t begin =
        utf8OffsetFromUtf16(old, static_cast<std::size_t>(selection.location));
    const std::size_t end =
        utf8OffsetFromUtf16(old, static_cast<std::size_t>(selection.location + selection.length));
    // The name old refers to the text being replaced; the right-hand side is complete before the
    // assignment, so it still reads the old bytes.
    state->text = old.substr(0, begin) + std::string(text) + old.substr(end);
    state->selection =
        UTF16TextRange{selection.location + static_cast<std::int64_t>(utf16Length(text)), 0};
    return true;
}

// Logs the request and reports whether it was accepted. No focus changes, so a test that wants the
// focus to follow sets it itself.
bool FakeAccessibility::setApplicationFrontmost(pid_t pid) {
    blocking_.check("FakeAccessibility::setApplicationFrontmost");
    std::lock_guard lock(mutex_);
    record(fmt::format("setApplicationFrontmost {}", pid));
    frontmostRequests_.push_back(pid);
    return trusted_ && !failing("setApplicationFrontmost");
}

std::optional<AccessibleSurface> FakeAccessibility::surface(const AccessibleElement& element,
                                                            SurfaceDepth depth) {
    blocking_.check("FakeAccessibility::surface");
    std::lock_guard lock(mutex_);
    const FakeElementState* state = find(element);
    if (!trusted_ || state == nullptr || failing("surface")) {
        return std::nullopt;
    }
    // A copy, so that clearing the role path for the application depth leaves the scripted surface
    // whole for later requests.
    std::optional<AccessibleSurface> surface = state->surface;
    if (surface && depth == SurfaceDepth::application) {
        surface->rolePath.clear();
    }
    return surface;
}

std::optional<AccessibleTextStructure>
FakeAccessibility::textStructure(const AccessibleElement& element, UTF16TextRange /*range*/) {
    blocking_.check("FakeAccessibility::textStructure");
    std::lock_guard lock(mutex_);
    const FakeElementState* state = find(element);
    if (!trusted_ || state == nullptr || failing("textStructure")) {
        return std::nullopt;
    }
    return state->structure;
}

std::optional<std::int64_t>
FakeAccessibility::embeddedObjectCount(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::embeddedObjectCount");
    std::lock_guard lock(mutex_);
    const FakeElementState* state = find(element);
    if (!trusted_ || state == nullptr || failing("embeddedObjectCount")) {
        return std::nullopt;
    }
    return state->objectCount;
}

bool FakeAccessibility::isInsideWindowFocus(const AccessibleElement& element) {
    blocking_.check("FakeAccessibility::isInsideWindowFocus");
    std::lock_guard lock(mutex_);
    const FakeElementState* state = find(element);
    if (!trusted_ || state == nullptr || failing("isInsideWindowFocus")) {
        return false;
    }
    // One map is picked for this pid and the two are not combined: with a window focus set, the
    // application's focused element counts only if it lies inside that.
    const auto& holders = windowFocus_.contains(state->pid) ? windowFocus_ : applicationFocus_;
    const auto holder = holders.find(state->pid);
    if (holder == holders.end()) {
        return false;
    }
    // Up from the element through the ones around it; a loop of parents ends the walk.
    std::optional<AccessibleElement> current = element;
    // The bound allows one more comparison than there are elements, enough for any chain without
    // repeats. With two elements that are each other's parent, the walk stops after three
    // comparisons.
    for (std::size_t step = 0; current && step <= elements_.size(); ++step) {
        if (*current == holder->second) {
            return true;
        }
        const FakeElementState* each = find(*current);
        current = each != nullptr ? each->parent : std::nullopt;
    }
    return false;
}

// The request is logged even when the answer is false.
bool FakeAccessibility::learnFocus(pid_t pid) {
    blocking_.check("FakeAccessibility::learnFocus");
    std::lock_guard lock(mutex_);
    learnedFocus_.push_back(pid);
    return trusted_ && applicationFocus_.contains(pid);
}

} // namespace murla
