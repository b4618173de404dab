#include "platform/linux/AtspiAccessibility.hpp"

#include "base/Unicode.hpp"
#include "base/async/BlockingCheck.hpp"

#include <atspi/atspi.h>
// After atspi.h, which declares the D-Bus types it uses.
#include <atspi/atspi-gmain.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace {

// The accessibility thread's context, once that thread runs.
std::atomic<GMainContext*> accessibilityContext{nullptr};

} // namespace

// libatspi opens a private connection to each application that offers one (GTK does) and puts it
// on GLib's default context, which the program's Qt main thread runs. That thread then dispatches
// the connection's traffic (the application's tree arriving for the cache, replies) while the
// accessibility thread works on the same caches: replies go missing, and the library's tables are
// changed by two threads at once (the program crashed in libatspi's event handling while an
// editor started). The library calls this function through its exported name, so this definition
// takes its place: a connection meant for the default context lands on the accessibility thread's
// context from the start. Other contexts pass through unchanged.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection,
                                                        GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto library =
        reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    GMainContext* own = accessibilityContext.load();
    if (own != nullptr && (context == nullptr || context == g_main_context_default())) {
        context = own;
    }
    if (library != nullptr) {
        library(connection, context);
    }
}

namespace murla {

namespace {

// The answer of the first connection attempt; later attempts only say "already tried".
int connectionStatus = -1;

} // namespace

GLibThread& atspiThread() {
    // Never destroyed: libatspi's connection lives as long as the process, and a handle dropped
    // late still releases its object here.
    static auto* thread = [] {
        // libatspi hands the events it reads to an idle source of this context: work waits
        // behind them, so a question asked after an application announced something is
        // answered knowing it, however busy the thread was when the announcement arrived.
        auto* made =
            new GLibThread([] { accessibilityContext = g_main_context_get_thread_default(); },
                           "murla-atspi", GLibThread::PostedWork::afterIdleSources);
        // The connection is made as the thread's first work, which everything asked of the thread
        // later waits behind; whoever makes the thread goes on meanwhile.
        made->post([] {
            connectionStatus = atspi_init();
            const auto timeout = static_cast<gint>(AtspiAccessibility::kDefaultCallTimeout.count());
            atspi_set_timeout(timeout, timeout);
            // Replies and events of the accessibility bus are dispatched by this thread's context.
            atspi_set_main_context(g_main_context_get_thread_default());
        });
        return made;
    }();
    return *thread;
}

namespace {

struct Unref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
using Object = std::unique_ptr<AtspiAccessible, Unref>;
using StateSet = std::unique_ptr<AtspiStateSet, Unref>;

// Collects the error of one call; a call that failed (or timed out) reads as absent.
class Failure {
public:
    Failure() = default;
    Failure(const Failure&) = delete;
    Failure& operator=(const Failure&) = delete;
    ~Failure() {
        if (error_ != nullptr) {
            g_error_free(error_);
        }
    }
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

std::optional<std::string> takeString(gchar* value, const Failure& failure) {
    if (failure || value == nullptr) {
        g_free(value);
        return std::nullopt;
    }
    std::string result(value);
    g_free(value);
    return result;
}

// "bus name:object path", the same for every handle to one element.
std::string identityOf(AtspiAccessible* object) {
    const AtspiObject& base = object->parent;
    return std::string(base.app != nullptr && base.app->bus_name != nullptr ? base.app->bus_name
                                                                            : "") +
           ":" + (base.path != nullptr ? base.path : "");
}

// The process behind an object's connection to the bus. A unique connection name (":1.42") is
// never given to another connection of the same bus, so the answer is kept per name: asking the
// bus costs a round trip, and one insertion asks it a dozen times. Accessibility thread only.
std::optional<pid_t> processOf(AtspiAccessible* object) {
    static std::map<std::string, pid_t, std::less<>> known;
    const AtspiObject& base = object->parent;
    const char* bus = base.app != nullptr ? base.app->bus_name : nullptr;
    const bool unique = bus != nullptr && bus[0] == ':';
    if (unique) {
        if (const auto found = known.find(std::string_view(bus)); found != known.end()) {
            return found->second;
        }
    }
    Failure failure;
    const auto pid = atspi_accessible_get_process_id(object, failure.out());
    if (failure || pid == 0) {
        return std::nullopt;
    }
    if (unique) {
        // Applications come and go over a long session; a full table starts over.
        if (known.size() >= 256) {
            known.clear();
        }
        known.emplace(bus, static_cast<pid_t>(pid));
    }
    return static_cast<pid_t>(pid);
}

// The process of the application whose window shows `object`. A browser engine may serve its
// pages from a process of its own that the browser's window embeds (WebKitGTK's web process):
// going up from a page's element leads through the embedding into the browser's own tree. The
// browser is the application the user sees and the window manager names, the one that takes the
// keys, so its process is the element's application. Kept per connection, as `processOf` keeps
// its answer; asked only once the top reached is an application, so an element cut off from its
// tree is not taken to be an application of its own. Accessibility thread only.
std::optional<pid_t> applicationProcessOf(AtspiAccessible* object) {
    static std::map<std::string, pid_t, std::less<>> known;
    const AtspiObject& base = object->parent;
    const char* bus = base.app != nullptr ? base.app->bus_name : nullptr;
    const bool unique = bus != nullptr && bus[0] == ':';
    if (unique) {
        if (const auto found = known.find(std::string_view(bus)); found != known.end()) {
            return found->second;
        }
    }
    const auto own = processOf(object);
    if (!own) {
        return std::nullopt;
    }
    const auto keep = [&](pid_t pid) {
        if (unique) {
            if (known.size() >= 256) {
                known.clear();
            }
            known.emplace(bus, pid);
        }
        return pid;
    };
    // An application the desktop lists is its own: no walk up a tree of many levels, which the
    // first press in an application would otherwise wait for.
    if (unique) {
        const Object desktop(atspi_get_desktop(0));
        Failure countFailure;
        const gint count =
            desktop ? atspi_accessible_get_child_count(desktop.get(), countFailure.out()) : 0;
        for (gint i = 0; !countFailure && i < count; ++i) {
            Failure childFailure;
            const Object listed(
                atspi_accessible_get_child_at_index(desktop.get(), i, childFailure.out()));
            const AtspiApplication* app = listed ? listed->parent.app : nullptr;
            if (!childFailure && app != nullptr && app->bus_name != nullptr &&
                std::string_view(app->bus_name) == bus) {
                return keep(*own);
            }
        }
    }
    Failure failure;
    const Object application(atspi_accessible_get_application(object, failure.out()));
    if (failure || !application) {
        return own;
    }
    Failure roleFailure;
    if (atspi_accessible_get_role(application.get(), roleFailure.out()) != ATSPI_ROLE_APPLICATION ||
        roleFailure) {
        return own;
    }
    const auto shown = processOf(application.get());
    if (!shown) {
        return own;
    }
    return keep(*shown);
}

class AtspiElement final : public AccessibleElement::Backing {
public:
    AtspiElement(Object object, bool countsCodePoints)
        : object_(std::move(object)), countsCodePoints_(countsCodePoints),
          identity_(identityOf(object_.get())) {}
    ~AtspiElement() override {
        // A handle may be dropped on any thread; its object belongs to the accessibility thread.
        atspiThread().post([object = object_.release()] { g_object_unref(object); });
    }
    const std::string& identity() const override { return identity_; }
    AtspiAccessible* get() const { return object_.get(); }
    // GTK counts text offsets in code points; Qt in UTF-16 units.
    bool countsCodePoints() const { return countsCodePoints_; }

private:
    Object object_;
    bool countsCodePoints_;
    std::string identity_;
};

// libatspi opens a private connection to each application that offers one (GTK does) and
// attaches it to GLib's default context, which the Qt main thread runs. Two threads then read
// one connection, and a reply the main thread dispatched leaves this thread waiting until the
// call times out. The override at the top of this file already puts new connections here; this
// also moves one made before this thread ran (or by a library the override does not reach)
// before it is used. A pointer comparison once done. Runs on the accessibility thread only.
AtspiAccessible* homed(AtspiAccessible* object) {
    if (object != nullptr) {
        AtspiApplication* application = object->parent.app;
        if (application != nullptr && application->bus != nullptr) {
            atspi_dbus_connection_setup_with_g_main(application->bus,
                                                    g_main_context_get_thread_default());
        }
    }
    return object;
}

// The toolkit is the application's: asked of an element inside it, Qt does not answer. libatspi
// keeps the answer with the application, and knows the application's own element once anything
// at its well-known path was seen; only otherwise is the application found by walking up the
// tree, a round trip for each parent and each parent's role.
std::optional<std::string> toolkitOf(AtspiAccessible* object) {
    const AtspiApplication* known = object->parent.app;
    if (known != nullptr && known->toolkit_name != nullptr) {
        return std::string(known->toolkit_name);
    }
    Object application;
    if (known != nullptr && known->root != nullptr) {
        application.reset(static_cast<AtspiAccessible*>(g_object_ref(known->root)));
    } else {
        Failure applicationFailure;
        application.reset(atspi_accessible_get_application(object, applicationFailure.out()));
    }
    if (!application) {
        return std::nullopt;
    }
    Failure failure;
    return takeString(atspi_accessible_get_toolkit_name(application.get(), failure.out()), failure);
}

AccessibleElement makeElement(Object object) {
    const auto toolkit = toolkitOf(homed(object.get()));
    // Toolkits other than Qt are taken to count code points, as GTK does.
    const bool codePoints = !(toolkit && *toolkit == "Qt");
    return AccessibleElement(std::make_shared<AtspiElement>(std::move(object), codePoints));
}

const AtspiElement* backingOf(const AccessibleElement& element) {
    const AtspiElement* backing = element.isNull() ? nullptr : element.backingAs<AtspiElement>();
    if (backing != nullptr) {
        homed(backing->get());
    }
    return backing;
}

// --- One visit ---------------------------------------------------------------------------

struct TextSnapshot;

// What the reads of one visit (`AtspiAccessibility::inOneVisit`) learnt of each element: its
// role, parent, states, whether it has text, its text and its selection. The checks before
// a write ask them of the same element again and again (the password check before each text
// read, the walk up to the window, the selection read by each check), and within one visit they
// are taken as unchanged, as any two reads of one visit already are. A visit only reads; a write
// made inside one forgets everything. Outside a visit every read asks the application, so a
// field that becomes a password field is seen at the next visit.
class VisitMemo {
public:
    struct Kept {
        Object element;
        std::optional<AtspiRole> role;
        std::optional<Object> parent; // holds null for an element without a parent
        StateSet states;
        std::optional<bool> hasText;
        std::shared_ptr<const std::string> wholeText;
        std::shared_ptr<const TextSnapshot> text;
    };

    Kept* find(AtspiAccessible* object) {
        for (Kept& kept : kept_) {
            if (kept.element.get() == object) {
                return &kept;
            }
        }
        return nullptr;
    }

    Kept& at(AtspiAccessible* object) {
        if (Kept* kept = find(object)) {
            return *kept;
        }
        Kept& kept = kept_.emplace_back();
        kept.element.reset(static_cast<AtspiAccessible*>(g_object_ref(object)));
        return kept;
    }

    void clear() { kept_.clear(); }

private:
    std::vector<Kept> kept_;
};

// Only the accessibility thread reads elements; set while a visit is under way.
thread_local VisitMemo* visitMemo = nullptr;

VisitMemo::Kept* keptOf(AtspiAccessible* object) {
    return visitMemo != nullptr ? visitMemo->find(object) : nullptr;
}

// A write made inside a visit: what the visit learnt before it may no longer hold, and the reads
// the write makes of its own, and every read after it, ask afresh.
class WriteInVisit {
public:
    WriteInVisit() : memo_(visitMemo) {
        if (memo_ != nullptr) {
            memo_->clear();
        }
        visitMemo = nullptr;
    }
    ~WriteInVisit() {
        if (memo_ != nullptr) {
            memo_->clear();
        }
        visitMemo = memo_;
    }
    WriteInVisit(const WriteInVisit&) = delete;
    WriteInVisit& operator=(const WriteInVisit&) = delete;

private:
    VisitMemo* memo_;
};

AtspiRole roleRead(AtspiAccessible* object, Failure& failure) {
    if (visitMemo != nullptr) {
        if (const VisitMemo::Kept* kept = visitMemo->find(object); kept && kept->role) {
            return *kept->role;
        }
    }
    const AtspiRole role = atspi_accessible_get_role(homed(object), failure.out());
    if (!failure && visitMemo != nullptr) {
        visitMemo->at(object).role = role;
    }
    return role;
}

Object parentRead(AtspiAccessible* object, Failure& failure) {
    if (visitMemo != nullptr) {
        if (const VisitMemo::Kept* kept = visitMemo->find(object); kept && kept->parent) {
            AtspiAccessible* parent = kept->parent->get();
            return Object(parent != nullptr ? static_cast<AtspiAccessible*>(g_object_ref(parent))
                                            : nullptr);
        }
    }
    Object parent(atspi_accessible_get_parent(homed(object), failure.out()));
    if (!failure && visitMemo != nullptr) {
        visitMemo->at(object).parent =
            Object(parent ? static_cast<AtspiAccessible*>(g_object_ref(parent.get())) : nullptr);
    }
    return parent;
}

StateSet keptStates(AtspiAccessible* object) {
    const VisitMemo::Kept* kept = keptOf(object);
    return StateSet(kept != nullptr && kept->states
                        ? static_cast<AtspiStateSet*>(g_object_ref(kept->states.get()))
                        : nullptr);
}

void keepStates(AtspiAccessible* object, const StateSet& states) {
    if (visitMemo != nullptr && states) {
        visitMemo->at(object).states.reset(static_cast<AtspiStateSet*>(g_object_ref(states.get())));
    }
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    StateSet set = keptStates(object);
    if (!set) {
        set.reset(atspi_accessible_get_state_set(object));
        keepStates(object, set);
    }
    return set && atspi_state_set_contains(set.get(), state);
}

// The states asked afresh, not from the cache: an event may have been missed, and a cached
// answer could be stale focus. Absent when the element is gone or its application does not
// answer (that gives an empty set, not an error).
StateSet freshStates(AtspiAccessible* object) {
    StateSet states = keptStates(object);
    if (!states) {
        atspi_accessible_clear_cache(homed(object));
        states.reset(atspi_accessible_get_state_set(object));
        keepStates(object, states);
    }
    if (!states || atspi_state_set_is_empty(states.get()) ||
        atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
        return nullptr;
    }
    return states;
}

// Each interface is asked about alone: listing them all asks the application once per known
// interface, which against an application that does not answer costs a time-out each.
template <class Interface>
bool implements(AtspiAccessible* object, Interface* (*get)(AtspiAccessible*)) {
    Interface* found = get(object);
    if (found == nullptr) {
        return false;
    }
    g_object_unref(found);
    return true;
}

bool hasText(AtspiAccessible* object) {
    if (const VisitMemo::Kept* kept = keptOf(object); kept != nullptr && kept->hasText) {
        return *kept->hasText;
    }
    const bool has = implements(object, atspi_accessible_get_text_iface);
    if (visitMemo != nullptr) {
        visitMemo->at(object).hasText = has;
    }
    return has;
}

bool hasEditableText(AtspiAccessible* object) {
    return implements(object, atspi_accessible_get_editable_text_iface);
}

bool hasComponent(AtspiAccessible* object) {
    return implements(object, atspi_accessible_get_component_iface);
}

// Password fields. Their text is never read or written here: whatever the layers above decide,
// a secret cannot reach a prompt, a log or a history through this port.
bool isSecure(AtspiAccessible* object) {
    Failure failure;
    return roleRead(object, failure) == ATSPI_ROLE_PASSWORD_TEXT || failure;
}

bool hasReadableText(AtspiAccessible* object) {
    return hasText(object) && !isSecure(object);
}

bool isSettableText(AtspiAccessible* object) {
    return hasEditableText(object) && hasState(object, ATSPI_STATE_EDITABLE) && !isSecure(object);
}

// --- Offsets ------------------------------------------------------------------------------

std::int64_t utf16FromNative(std::string_view text, std::int64_t native, bool codePoints) {
    if (!codePoints) {
        return native;
    }
    std::size_t index = 0;
    std::int64_t units = 0;
    for (std::int64_t points = 0; index < text.size() && points < native; ++points) {
        units += unicode::nextScalar(text, index) > 0xFFFF ? 2 : 1;
    }
    return units;
}

// An offset inside a surrogate pair maps to the start of the pair.
std::int64_t nativeFromUtf16(std::string_view text, std::int64_t utf16, bool codePoints) {
    if (!codePoints) {
        return utf16;
    }
    std::size_t index = 0;
    std::int64_t units = 0;
    std::int64_t points = 0;
    while (index < text.size()) {
        const int width = unicode::nextScalar(text, index) > 0xFFFF ? 2 : 1;
        if (units + width > utf16) {
            break;
        }
        units += width;
        ++points;
    }
    return points;
}

std::optional<std::string> wholeText(AtspiAccessible* object) {
    if (!hasReadableText(object)) {
        return std::nullopt;
    }
    if (const VisitMemo::Kept* kept = keptOf(object); kept != nullptr && kept->wholeText) {
        return *kept->wholeText;
    }
    Failure countFailure;
    const gint count = atspi_text_get_character_count(ATSPI_TEXT(object), countFailure.out());
    if (countFailure || count < 0) {
        return std::nullopt;
    }
    Failure failure;
    auto text =
        takeString(atspi_text_get_text(ATSPI_TEXT(object), 0, count, failure.out()), failure);
    if (text && visitMemo != nullptr) {
        visitMemo->at(object).wholeText = std::make_shared<const std::string>(*text);
    }
    return text;
}

// The selection (or the caret as an empty range) in the toolkit's own offsets.
std::optional<std::pair<gint, gint>> nativeSelection(AtspiAccessible* object) {
    Failure countFailure;
    const gint count = atspi_text_get_n_selections(ATSPI_TEXT(object), countFailure.out());
    if (countFailure) {
        return std::nullopt;
    }
    if (count > 0) {
        Failure failure;
        AtspiRange* range = atspi_text_get_selection(ATSPI_TEXT(object), 0, failure.out());
        if (failure || range == nullptr) {
            g_free(range);
            return std::nullopt;
        }
        const auto result = std::pair{std::min(range->start_offset, range->end_offset),
                                      std::max(range->start_offset, range->end_offset)};
        g_free(range);
        if (result.first != result.second) {
            return result;
        }
    }
    Failure caretFailure;
    const gint caret = atspi_text_get_caret_offset(ATSPI_TEXT(object), caretFailure.out());
    if (caretFailure || caret < 0) {
        return std::nullopt;
    }
    return std::pair{caret, caret};
}

// Text, selection and the text's UTF-16 length, read together.
struct TextSnapshot {
    std::string text;
    std::pair<gint, gint> native;
    UTF16TextRange selection;
};

std::optional<TextSnapshot> readSnapshot(const AtspiElement& element) {
    auto text = wholeText(element.get());
    if (!text) {
        return std::nullopt;
    }
    const auto native = nativeSelection(element.get());
    if (!native) {
        return std::nullopt;
    }
    const bool codePoints = element.countsCodePoints();
    const auto start = utf16FromNative(*text, native->first, codePoints);
    const auto end = utf16FromNative(*text, native->second, codePoints);
    return TextSnapshot{std::move(*text), *native, UTF16TextRange(start, end - start)};
}

std::optional<TextSnapshot> snapshot(const AtspiElement& element) {
    if (const VisitMemo::Kept* kept = keptOf(element.get()); kept != nullptr && kept->text) {
        return *kept->text;
    }
    auto read = readSnapshot(element);
    if (read && visitMemo != nullptr) {
        visitMemo->at(element.get()).text = std::make_shared<const TextSnapshot>(*read);
    }
    return read;
}

// The native [start, end) of a UTF-16 range; absent when the range leaves the text.
std::optional<std::pair<gint, gint>> nativeRange(const AtspiElement& element, std::string_view text,
                                                 UTF16TextRange range) {
    const auto end = range.upperBound();
    if (!end || *end > static_cast<std::int64_t>(unicode::utf16Length(text))) {
        return std::nullopt;
    }
    const bool codePoints = element.countsCodePoints();
    return std::pair{static_cast<gint>(nativeFromUtf16(text, range.location, codePoints)),
                     static_cast<gint>(nativeFromUtf16(text, *end, codePoints))};
}

std::optional<ScreenRect> toScreenRect(AtspiRect* rect, const Failure& failure) {
    if (failure || rect == nullptr) {
        g_free(rect);
        return std::nullopt;
    }
    ScreenRect result{static_cast<double>(rect->x), static_cast<double>(rect->y),
                      static_cast<double>(rect->width), static_cast<double>(rect->height)};
    g_free(rect);
    return result;
}

// --- Tree search ----------------------------------------------------------------------------

constexpr int maximumDepth = 40;
constexpr gint maximumChildren = 500;

bool isMenu(AtspiAccessible* object) {
    Failure failure;
    const AtspiRole role = roleRead(object, failure);
    return !failure && (role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU);
}

struct FocusSearch {
    Object editable;
    Object anyFocused;
};

// GTK 4 (its bridge names its toolkit "GTK"; GTK 3's is "gtk") reports "showing" on its windows
// only, never on what they hold: in its tree "visible" is what says an element is on screen. Every
// other toolkit keeps "showing" off a field that is not on screen (a hidden tab's, a closed
// dialog's) while "visible" may stay on.
AtspiStateType onScreenStateOf(AtspiAccessible* application) {
    const auto toolkit = toolkitOf(application);
    return toolkit && *toolkit == "GTK" ? ATSPI_STATE_VISIBLE : ATSPI_STATE_SHOWING;
}

void searchFocused(AtspiAccessible* object, int depth, FocusSearch& found,
                   AtspiStateType onScreen = ATSPI_STATE_SHOWING) {
    StateSet states(atspi_accessible_get_state_set(homed(object)));
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
        Object self(static_cast<AtspiAccessible*>(g_object_ref(object)));
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) {
            found.editable = std::move(self);
            return;
        }
        if (!found.anyFocused) {
            found.anyFocused = std::move(self);
        }
    }
    // Lists and tables that manage their descendants can hold millions of rows. A document
    // that takes text and manages its descendants (LibreOffice's) shows only the paragraphs on
    // screen as children, and the focused one is among them.
    if (depth == 0 ||
        (states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS) &&
         !atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE))) {
        return;
    }
    // Nothing below an element that is not on screen is where the user types, nor below a menu:
    // Writer's menus alone hold over a thousand elements, a search of seconds over the bus that
    // every check of an apply would repeat. The application itself is never "showing".
    if (depth < maximumDepth &&
        ((states && !atspi_state_set_contains(states.get(), onScreen)) || isMenu(object))) {
        return;
    }
    Failure failure;
    const gint count = atspi_accessible_get_child_count(object, failure.out());
    if (failure) {
        return;
    }
    for (gint i = 0; i < count && i < maximumChildren && !found.editable; ++i) {
        Failure childFailure;
        Object child(atspi_accessible_get_child_at_index(object, i, childFailure.out()));
        if (child && !childFailure) {
            searchFocused(child.get(), depth - 1, found, onScreen);
        }
    }
}

Object applicationOf(pid_t pid) {
    Object desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    Failure failure;
    const gint count = atspi_accessible_get_child_count(desktop.get(), failure.out());
    for (gint i = 0; !failure && i < count; ++i) {
        Failure childFailure;
        Object application(
            atspi_accessible_get_child_at_index(desktop.get(), i, childFailure.out()));
        if (!application || childFailure) {
            continue;
        }
        if (processOf(homed(application.get())) == pid) {
            return application;
        }
    }
    return nullptr;
}

// Where the accessibility bridges of GTK, Qt and Gecko serve an application's own element.
constexpr std::string_view kApplicationRootPath = "/org/a11y/atspi/accessible/root";

bool isApplication(AtspiAccessible* object) {
    // An application's element is served at the well-known path, and no other element is where
    // the application's own element is known to be there: the path answers without a round trip
    // for a role that never changes. Other toolkits are asked.
    const AtspiObject& base = object->parent;
    if (base.path != nullptr && base.path == kApplicationRootPath) {
        return true;
    }
    const AtspiApplication* application = base.app;
    if (application != nullptr && application->root != nullptr &&
        application->root->parent.path != nullptr &&
        application->root->parent.path == kApplicationRootPath) {
        return false;
    }
    Failure failure;
    return roleRead(object, failure) == ATSPI_ROLE_APPLICATION && !failure;
}

std::optional<std::string> roleOf(AtspiAccessible* object) {
    Failure failure;
    const AtspiRole role = roleRead(object, failure);
    if (failure) {
        return std::nullopt;
    }
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_ENTRY:
        return "AXTextField";
    case ATSPI_ROLE_TEXT:
        return hasState(object, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return "AXTextArea";
    case ATSPI_ROLE_COMBO_BOX:
        return "AXComboBox";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return "AXWindow";
    case ATSPI_ROLE_APPLICATION:
        return "AXApplication";
    case ATSPI_ROLE_PUSH_BUTTON:
        return "AXButton";
    case ATSPI_ROLE_LABEL:
        return "AXStaticText";
    default: {
        Failure parentFailure;
        Object parent = parentRead(object, parentFailure);
        return parent && !parentFailure && isApplication(parent.get()) ? "AXWindow" : "AXUnknown";
    }
    }
}

std::optional<std::string> objectAttribute(AtspiAccessible* object, const char* key) {
    Failure failure;
    GHashTable* attributes = atspi_accessible_get_attributes(object, failure.out());
    if (failure || attributes == nullptr) {
        if (attributes != nullptr) {
            g_hash_table_unref(attributes);
        }
        return std::nullopt;
    }
    std::optional<std::string> result;
    if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, key))) {
        result = value;
    }
    g_hash_table_unref(attributes);
    return result;
}

// The focused elements inside one application, searched for in its tree.
FocusSearch searchFocusedElements(pid_t pid) {
    FocusSearch found;
    Object application = applicationOf(pid);
    if (!application) {
        return found;
    }
    // Focus moves without the cached states hearing of it.
    atspi_accessible_clear_cache(application.get());
    searchFocused(application.get(), maximumDepth, found, onScreenStateOf(application.get()));
    return found;
}

// The top-level element of `application` that holds the active state, its windows asked afresh.
std::optional<AccessibleElement> activeWindowIn(const Object& application) {
    atspi_accessible_clear_cache(application.get());
    Failure failure;
    const gint count = atspi_accessible_get_child_count(application.get(), failure.out());
    for (gint i = 0; !failure && i < count && i < maximumChildren; ++i) {
        Failure childFailure;
        Object child(atspi_accessible_get_child_at_index(application.get(), i, childFailure.out()));
        if (child && !childFailure && hasState(child.get(), ATSPI_STATE_ACTIVE)) {
            return makeElement(std::move(child));
        }
    }
    return std::nullopt;
}

std::optional<AccessibleElement> searchActiveWindow(pid_t pid) {
    Object application = applicationOf(pid);
    if (!application) {
        return std::nullopt;
    }
    return activeWindowIn(application);
}

// GTK and Qt keep the focus only inside an active window: while no window of `element`'s
// application is active (another client's key grab, a hot key held down, takes the keyboard
// from it), none of its elements holds the focus. Other toolkits are not known to: LibreOffice
// keeps a panel focused throughout.
bool noFocusInApplicationOf(AtspiAccessible* element) {
    const auto toolkit = toolkitOf(element);
    if (!toolkit || (*toolkit != "gtk" && *toolkit != "Qt")) {
        return false;
    }
    const AtspiApplication* application = element->parent.app;
    if (application == nullptr || application->root == nullptr) {
        return false;
    }
    return !activeWindowIn(Object(static_cast<AtspiAccessible*>(g_object_ref(application->root))));
}

// `held` while it still holds `state` and belongs to `owner` when one is given. `editable`, when
// given, tells from the same reading of the states whether it takes text.
std::optional<AccessibleElement> heldWhile(Object held, std::optional<pid_t> owner,
                                           AtspiStateType state, bool* editable = nullptr) {
    if (owner) {
        if (applicationProcessOf(held.get()) != *owner) {
            return std::nullopt;
        }
    }
    const StateSet states = freshStates(held.get());
    if (!states || !atspi_state_set_contains(states.get(), state)) {
        return std::nullopt;
    }
    if (editable != nullptr) {
        *editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
    }
    return makeElement(std::move(held));
}

// Whether `ancestor` is `object` or holds it somewhere below.
bool isInside(AtspiAccessible* object, AtspiAccessible* ancestor) {
    if (object == nullptr || ancestor == nullptr) {
        return false;
    }
    const std::string wanted = identityOf(ancestor);
    Object current(static_cast<AtspiAccessible*>(g_object_ref(object)));
    for (int step = 0; current && step < maximumDepth; ++step) {
        if (identityOf(current.get()) == wanted) {
            return true;
        }
        Failure failure;
        Object parent = parentRead(current.get(), failure);
        if (failure) {
            return false;
        }
        current = std::move(parent);
    }
    return false;
}

bool isWithin(const AccessibleElement& element, AtspiAccessible* ancestor) {
    const auto* backing = backingOf(element);
    return backing != nullptr && isInside(backing->get(), ancestor);
}

// What a search below a document finds, best first.
struct CaretSearch {
    Object focused;  // takes text and holds the focus
    Object selected; // takes text and holds a selection
    Object caret;    // takes text and holds the caret
    // Elements still to be asked: each is a round trip or more.
    int budget = 100;
};

void searchCaret(AtspiAccessible* object, int depth, CaretSearch& found, AtspiStateType onScreen) {
    Failure failure;
    const gint count = atspi_accessible_get_child_count(object, failure.out());
    if (failure) {
        return;
    }
    for (gint i = 0; i < count && i < maximumChildren && !found.focused && found.budget > 0; ++i) {
        --found.budget;
        Failure childFailure;
        Object child(atspi_accessible_get_child_at_index(object, i, childFailure.out()));
        if (!child || childFailure) {
            continue;
        }
        const StateSet states = freshStates(child.get());
        if (!states || !atspi_state_set_contains(states.get(), onScreen) || isMenu(child.get())) {
            continue;
        }
        // A text shows where the caret is by an offset of it (LibreOffice's paragraphs answer -1
        // in all but the one holding it): a focused cell beside the editor holding it shows none.
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE) &&
            hasReadableText(child.get())) {
            if (const auto native = nativeSelection(child.get())) {
                if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
                    found.focused = std::move(child);
                    return;
                }
                Object& slot = native->first != native->second ? found.selected : found.caret;
                if (!slot) {
                    slot = Object(static_cast<AtspiAccessible*>(g_object_ref(child.get())));
                }
            }
            continue;
        }
        // As in the focus search: a list that manages its descendants may hold millions.
        if (depth > 1 && !atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
            searchCaret(child.get(), depth - 1, found, onScreen);
        }
    }
}

// The element holding the caret or the selection at or below `holder`, the element its window
// names focused. A document that takes text but has none of its own, keeping it in its children
// (LibreOffice's presentation, whose text box being edited shows its paragraphs as children), is
// not where text goes: the child that holds the caret or the selection is, whether or not it
// still says it holds the focus (the presentation takes the focused state back whenever its
// window is activated again). Only an element that takes text is looked into: below a container
// that takes none (a tab strip, a toolbar) any field would show a caret of its own.
Object caretHolderBelow(Object holder) {
    constexpr int kDepth = 6;
    AtspiAccessible* object = holder.get();
    // A table that manages its descendants (Calc's sheet) holds its cells, none of them a caret.
    if (!hasState(object, ATSPI_STATE_EDITABLE) || hasText(object) ||
        hasState(object, ATSPI_STATE_MANAGES_DESCENDANTS)) {
        return holder;
    }
    CaretSearch found;
    searchCaret(object, kDepth, found, onScreenStateOf(object));
    for (Object* best : {&found.focused, &found.selected, &found.caret}) {
        if (*best) {
            return std::move(*best);
        }
    }
    return holder;
}

// The element behind the object replacement character at `offset` of `host`'s text, if any.
Object embeddedAt(AtspiAccessible* host, gint offset) {
    std::unique_ptr<AtspiHypertext, Unref> hypertext(atspi_accessible_get_hypertext_iface(host));
    if (!hypertext) {
        return nullptr;
    }
    Failure indexFailure;
    const gint index = atspi_hypertext_get_link_index(hypertext.get(), offset, indexFailure.out());
    if (indexFailure || index < 0) {
        return nullptr;
    }
    Failure linkFailure;
    std::unique_ptr<AtspiHyperlink, Unref> link(
        atspi_hypertext_get_link(hypertext.get(), index, linkFailure.out()));
    if (linkFailure || !link) {
        return nullptr;
    }
    Failure objectFailure;
    Object embedded(atspi_hyperlink_get_object(link.get(), 0, objectFailure.out()));
    return objectFailure ? nullptr : std::move(embedded);
}

// Firefox and Thunderbird show each paragraph of an editable document as a child of the editing
// host: the host's text holds one object replacement character per paragraph, and what the user
// types lands in the paragraph that holds the caret, which the host's text never shows. That
// paragraph is where the text is read and written. A link inside it stays part of it.
Object caretParagraph(Object host) {
    constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBC";
    for (int depth = 0; host && depth < maximumDepth; ++depth) {
        AtspiAccessible* current = host.get();
        // Only a host that embeds others offers Hypertext; the interfaces are known without a
        // round trip, so any other field costs nothing here.
        if (!implements(current, atspi_accessible_get_hypertext_iface) ||
            !hasReadableText(current)) {
            break;
        }
        Failure caretFailure;
        const gint caret = atspi_text_get_caret_offset(ATSPI_TEXT(current), caretFailure.out());
        if (caretFailure || caret < 0) {
            break;
        }
        Failure characterFailure;
        const auto character = takeString(
            atspi_text_get_text(ATSPI_TEXT(current), caret, caret + 1, characterFailure.out()),
            characterFailure);
        if (!character || *character != kReplacementCharacter) {
            break;
        }
        Object paragraph = embeddedAt(current, caret);
        Failure roleFailure;
        if (!paragraph || !hasReadableText(paragraph.get()) ||
            !hasState(paragraph.get(), ATSPI_STATE_EDITABLE) ||
            roleRead(paragraph.get(), roleFailure) == ATSPI_ROLE_LINK || roleFailure) {
            break;
        }
        host = std::move(paragraph);
    }
    return host;
}

struct EventFree {
    void operator()(AtspiEvent* event) const { g_boxed_free(ATSPI_TYPE_EVENT, event); }
};

} // namespace

// The last element that gained the focus and the last window activated, as the applications
// announced them. Touched only on the accessibility thread.
struct AtspiAccessibility::FocusTracking {
    struct Remembered {
        Object object;
        std::string identity;
        // When it gained the focus, in the order the announcements arrived.
        std::uint64_t order = 0;
        // It lost the focus while its window stayed active: the user moved on from it.
        bool left = false;
        // It took the focus while its window was active: the user went there.
        bool tookFocusInActiveWindow = false;

        // Only what the event itself carries: a call back into the bus from here runs inside
        // libatspi's dispatch, and while it waits, the replies to the calls that dispatch
        // interrupted time out.
        void take(AtspiAccessible* source) {
            object.reset(static_cast<AtspiAccessible*>(g_object_ref(source)));
            identity = identityOf(source);
        }
        void forget(AtspiAccessible* source) {
            if (object && identity == identityOf(source)) {
                object.reset();
                identity.clear();
            }
        }
        // The element while it still holds `state` (and belongs to `owner` when one is given).
        std::optional<AccessibleElement> current(std::optional<pid_t> owner, AtspiStateType state,
                                                 bool* editable = nullptr) const {
            if (!object) {
                return std::nullopt;
            }
            // While libatspi waits for a reply it dispatches the events that arrive meanwhile,
            // this listener's included: the remembered object may be replaced or forgotten
            // during the calls below, so they work on a reference of their own.
            return heldWhile(Object(static_cast<AtspiAccessible*>(g_object_ref(object.get()))),
                             owner, state, editable);
        }
    };

    // A focus change, kept to be weighed once the dispatch is over.
    struct Announcement {
        Object object;
        std::uint64_t order = 0;
        // The window that was active as it was announced, if any.
        Object window;
        std::chrono::steady_clock::time_point arrived;
    };

    Announcement announcement(AtspiAccessible* source) {
        return {Object(static_cast<AtspiAccessible*>(g_object_ref(source))), ++announcements,
                Object(active.object
                           ? static_cast<AtspiAccessible*>(g_object_ref(active.object.get()))
                           : nullptr),
                std::chrono::steady_clock::now()};
    }

    void gained(AtspiAccessible* source) {
        const std::string identity = identityOf(source);
        std::erase_if(recentlyGained,
                      [&identity](const Remembered& each) { return each.identity == identity; });
        Announcement gain = announcement(source);
        Remembered newest;
        newest.take(source);
        newest.order = gain.order;
        recentlyGained.push_front(std::move(newest));
        if (recentlyGained.size() > kRecentlyGained) {
            recentlyGained.pop_back();
        }
        gainsToCheck.push_back(std::move(gain));
        scheduleIdleWork();
    }

    void lost(AtspiAccessible* source) {
        focused.forget(source);
        lossesToCheck.push_back(announcement(source));
        scheduleIdleWork();
    }

    // The newest element of `owner` that gained the focus and still takes text, shown or not,
    // unless the user moved on from it: it lost the focus while its window stayed active (a
    // click on a page's body, which announces no focus of its own), another element of its
    // window took the focus, or a newer element that takes no text and still shows (a button, a
    // read-only view) did. The field left behind is no longer where the user types. A focus lost
    // with its window (another client's key grab, a hot key held down) is no moving on, nor is an
    // element around the field taking the focus (LibreOffice announces its root pane at every
    // grabbed key press).
    std::optional<AccessibleElement> lastEditable(pid_t owner) const {
        // The calls below dispatch events that change the list: they go over references taken
        // before the first of them.
        struct Candidate {
            Object object;
            bool left;
            bool tookFocusInActiveWindow;
        };
        std::vector<Candidate> candidates;
        for (const Remembered& each : recentlyGained) {
            candidates.push_back(
                {Object(static_cast<AtspiAccessible*>(g_object_ref(each.object.get()))), each.left,
                 each.tookFocusInActiveWindow});
        }
        std::vector<AccessibleElement> movedOnTo;
        for (std::size_t index = 0; index < candidates.size(); ++index) {
            Candidate& candidate = candidates[index];
            Object same(static_cast<AtspiAccessible*>(g_object_ref(candidate.object.get())));
            if (auto element =
                    heldWhile(std::move(candidate.object), owner, ATSPI_STATE_EDITABLE)) {
                AtspiAccessible* field = backingOf(*element)->get();
                const auto elsewhere = [&](AtspiAccessible* newer) {
                    return !isInside(field, newer) && !isInside(newer, field);
                };
                const bool left =
                    candidate.left ||
                    std::any_of(candidates.begin(),
                                candidates.begin() + static_cast<std::ptrdiff_t>(index),
                                [&](const Candidate& newer) {
                                    return newer.tookFocusInActiveWindow &&
                                           applicationProcessOf(newer.object.get()) == owner &&
                                           elsewhere(newer.object.get());
                                }) ||
                    std::ranges::any_of(movedOnTo, [&](const AccessibleElement& newer) {
                        const auto* backing = backingOf(newer);
                        return backing == nullptr || !isWithin(*element, backing->get());
                    });
                return left ? std::nullopt : element;
            }
            candidate.object = Object(static_cast<AtspiAccessible*>(g_object_ref(same.get())));
            if (auto newer = heldWhile(std::move(same), owner, ATSPI_STATE_SHOWING)) {
                movedOnTo.push_back(std::move(*newer));
            }
        }
        return std::nullopt;
    }

    // The newest element of `owner` that gained the focus and still holds it.
    std::optional<AccessibleElement> newestFocused(pid_t owner) const {
        std::vector<Object> candidates;
        for (const Remembered& each : recentlyGained) {
            candidates.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(each.object.get())));
        }
        for (Object& candidate : candidates) {
            if (auto element = heldWhile(std::move(candidate), owner, ATSPI_STATE_FOCUSED)) {
                return element;
            }
        }
        return std::nullopt;
    }

    // libatspi calls this: nothing may be thrown through it.
    static void onEvent(AtspiEvent* event, void* data) noexcept {
        const std::unique_ptr<AtspiEvent, EventFree> owned(event);
        auto& tracking = *static_cast<FocusTracking*>(data);
        try {
            tracking.handle(*event);
        } catch (...) {
            // A half-taken announcement cannot be trusted: the next query searches the tree.
            tracking.focused = Remembered{};
            tracking.recentlyGained.clear();
            tracking.gainsToCheck.clear();
            tracking.lossesToCheck.clear();
            tracking.deactivations.clear();
            tracking.active = Remembered{};
        }
    }

    void handle(const AtspiEvent& event) {
        if (event.type == nullptr || event.source == nullptr) {
            return;
        }
        const std::string bus = busNameOf(event.source);
        if (const auto known = ownByBusName.find(bus); known != ownByBusName.end()) {
            if (known->second) {
                // Our own windows are never where text goes, and libatspi keeps every object
                // an event names: this one is let go once the dispatch is over.
                scheduleIdleWork();
                return;
            }
        } else if (!bus.empty()) {
            unresolved.try_emplace(bus, static_cast<AtspiAccessible*>(g_object_ref(event.source)));
            scheduleIdleWork();
        }
        const std::string_view type(event.type);
        if (type == focusEvent) {
            if (event.detail1 != 0) {
                focused.take(event.source);
                gained(event.source);
                rowsToCheck.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(event.source)));
            } else {
                lost(event.source);
            }
        } else if (type == activateEvent) {
            ++announcements;
            active.take(event.source);
        } else if (type == deactivateEvent) {
            active.forget(event.source);
            deactivations.push_back({++announcements, bus, std::chrono::steady_clock::now()});
            if (deactivations.size() > kDeactivations) {
                deactivations.pop_front();
            }
        }
    }

    static constexpr const char* focusEvent = "object:state-changed:focused";
    static constexpr const char* activateEvent = "window:activate";
    static constexpr const char* deactivateEvent = "window:deactivate";
    static constexpr std::array events = {focusEvent, activateEvent, deactivateEvent};

    Remembered focused;
    // The elements that gained the focus last, newest first, kept when they lose it again. While
    // another client's key grab is active (a hot key held down) GTK takes the focused state from
    // its text field, and LibreOffice from its paragraph, announcing its root pane once the grab
    // ends: the newest of them that takes text is still where the user types.
    static constexpr std::size_t kRecentlyGained = 4;
    std::deque<Remembered> recentlyGained;
    // The focus changes not looked at yet, and how many were announced.
    std::vector<Announcement> gainsToCheck;
    std::vector<Announcement> lossesToCheck;
    // The windows deactivated last: the order of the announcement and the application's bus.
    struct Deactivation {
        std::uint64_t order = 0;
        std::string bus;
        std::chrono::steady_clock::time_point arrived;
    };
    static constexpr std::size_t kDeactivations = 8;
    std::deque<Deactivation> deactivations;
    std::uint64_t announcements = 0;
    Remembered active;
    std::unique_ptr<AtspiEventListener, Unref> listener;

    ~FocusTracking() {
        if (idleWork != nullptr) {
            g_source_destroy(idleWork);
            g_source_unref(idleWork);
        }
    }

    static std::string busNameOf(AtspiAccessible* object) {
        const AtspiApplication* app = object->parent.app;
        return app != nullptr && app->bus_name != nullptr ? app->bus_name : "";
    }

    // Asks which process each new application is and lets go of the objects of our own that
    // nobody holds any more, once the dispatch under way is over: a call made from inside it
    // would hold up the replies the dispatch interrupted.
    void scheduleIdleWork() {
        GMainContext* context = accessibilityContext.load();
        if (idleWork != nullptr || context == nullptr) {
            return;
        }
        idleWork = g_idle_source_new();
        g_source_set_callback(idleWork, &FocusTracking::onIdle, this, nullptr);
        g_source_attach(idleWork, context);
    }

    static gboolean onIdle(gpointer data) noexcept {
        auto& tracking = *static_cast<FocusTracking*>(data);
        g_source_unref(tracking.idleWork);
        tracking.idleWork = nullptr;
        try {
            tracking.resolveApplications();
            tracking.dropRowsAnnouncedBesideTheFocus();
            tracking.noteFieldsLeftBehind(true);
            tracking.releaseOwnObjects();
        } catch (...) {
            // Whatever is left is tried again at the next event.
        }
        return G_SOURCE_REMOVE;
    }

    void resolveApplications() {
        // Events that arrive during the calls below may add names; they get an idle of their own.
        std::map<std::string, Object> asking;
        asking.swap(unresolved);
        for (auto& [bus, source] : asking) {
            const auto process = processOf(source.get());
            if (!process || source->parent.app == nullptr) {
                continue; // asked again at its next event
            }
            const bool own = *process == ::getpid();
            ownByBusName[bus] = own;
            if (own) {
                ownApplications.emplace_back(
                    static_cast<AtspiApplication*>(g_object_ref(source->parent.app)));
                for (Remembered* remembered : {&focused, &active}) {
                    if (remembered->identity.starts_with(bus + ":")) {
                        *remembered = Remembered{};
                    }
                }
                std::erase_if(recentlyGained, [&bus](const Remembered& each) {
                    return each.identity.starts_with(bus + ":");
                });
            }
        }
    }

    // Qt announces the current row of a list or tree as focused whenever that row changes, even
    // while the view itself does not hold the focus: an editor's list of documents does so when
    // the document changes, while the user goes on typing in the text beside it. Such a row
    // (a transient item that takes no text, in a view without the focus) is not where the user
    // went, and is forgotten. Asked right after the announcement: a held hot key later takes the
    // focused state from the view the user did go to as well.
    void dropRowsAnnouncedBesideTheFocus() {
        std::vector<Object> asking;
        asking.swap(rowsToCheck);
        for (Object& row : asking) {
            const StateSet states = freshStates(row.get());
            if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_TRANSIENT) ||
                atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) {
                continue;
            }
            Failure failure;
            Object view(atspi_accessible_get_parent(row.get(), failure.out()));
            if (failure || !view) {
                continue;
            }
            const StateSet viewStates = freshStates(view.get());
            if (!viewStates || atspi_state_set_contains(viewStates.get(), ATSPI_STATE_FOCUSED)) {
                continue;
            }
            focused.forget(row.get());
            const std::string identity = identityOf(row.get());
            std::erase_if(recentlyGained, [&identity](const Remembered& each) {
                return each.identity == identity;
            });
        }
    }

    // What the focus changes announced since the last pass say of the user's moves, told by the
    // windows' announcements around them, not by what the windows show by the time this runs (a
    // hot key's grab may have deactivated them since). A field that loses the focus with its
    // window, announced right before or right after the window's deactivation (another client's
    // key grab takes the keyboard from the window, another window became active), is still where
    // the user types once the window comes back; one that loses it while its window stays active
    // is not, whether or not anything announced taking it (a page's body clicked). An element
    // that takes the focus in an active window is where the user went (lastEditable weighs it
    // against the fields before it). A loss announced last waits a moment for the deactivation
    // that may follow it. `rowsChecked`: the rows announced beside the focus were looked at, and
    // their gains may be weighed.
    void noteFieldsLeftBehind(bool rowsChecked) {
        // A deactivation this soon after a loss came with it; a loss is weighed once this long
        // has passed without one, or once something else was announced after it.
        constexpr auto kWithItsWindow = std::chrono::milliseconds(150);
        constexpr auto kLossSettles = std::chrono::milliseconds(250);
        std::vector<Announcement> gains;
        std::vector<Announcement> losses;
        gains.swap(gainsToCheck);
        losses.swap(lossesToCheck);
        const std::uint64_t newest = announcements;
        const auto now = std::chrono::steady_clock::now();
        const auto inItsWindow = [](const Announcement& each) {
            return each.window && applicationProcessOf(each.window.get()) ==
                                      applicationProcessOf(each.object.get());
        };
        // The calls below dispatch events that change the lists: each mark is made by identity
        // once the calls for it are done, and what waits is put back after them.
        std::vector<Announcement> waiting;
        for (Announcement& loss : losses) {
            if (loss.order == newest && now - loss.arrived < kLossSettles) {
                waiting.push_back(std::move(loss));
                continue;
            }
            const std::string windowBus = loss.window ? busNameOf(loss.window.get()) : "";
            const bool withItsWindow =
                std::ranges::any_of(deactivations, [&](const Deactivation& each) {
                    return each.bus == windowBus && each.order > loss.order &&
                           each.order <= loss.order + 2 &&
                           each.arrived - loss.arrived < kWithItsWindow;
                });
            if (withItsWindow || !inItsWindow(loss)) {
                continue;
            }
            // Qt announces a text's loss beside a list's row it announces (see
            // dropRowsAnnouncedBesideTheFocus) while the text keeps the focus: its state tells.
            const StateSet states = freshStates(loss.object.get());
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
                continue;
            }
            const std::string identity = identityOf(loss.object.get());
            for (Remembered& each : recentlyGained) {
                if (each.identity == identity && each.order < loss.order) {
                    each.left = true;
                }
            }
        }
        std::vector<Announcement> gainsWaiting;
        for (Announcement& gain : gains) {
            const std::string identity = identityOf(gain.object.get());
            if (!rowsChecked && std::ranges::any_of(rowsToCheck, [&](const Object& row) {
                    return identityOf(row.get()) == identity;
                })) {
                gainsWaiting.push_back(std::move(gain));
                continue;
            }
            if (!inItsWindow(gain)) {
                continue;
            }
            for (Remembered& each : recentlyGained) {
                if (each.identity == identity && each.order == gain.order) {
                    each.tookFocusInActiveWindow = true;
                }
            }
        }
        std::ranges::move(waiting, std::back_inserter(lossesToCheck));
        std::ranges::move(gainsWaiting, std::back_inserter(gainsToCheck));
    }

    // Before a question is answered: what the announcements taken so far say (the thread runs
    // its work behind the announcements waiting, see atspiThread), but for the rows announced
    // beside the focus, which are looked at once idle.
    void catchUp() { noteFieldsLeftBehind(false); }

    // libatspi keeps each object of an application in a table by path until the application
    // says it is gone, which Qt never does: our own review panel adds new objects at every
    // Fix. An object that only the table holds is dropped from it; a later lookup of its path
    // makes a fresh one. Dropping a child lets go of its parent, hence the repeated passes.
    void releaseOwnObjects() {
        for (const auto& app : ownApplications) {
            for (bool dropped = app->hash != nullptr; dropped;) {
                dropped = false;
                GHashTableIter entries;
                gpointer path = nullptr;
                gpointer object = nullptr;
                g_hash_table_iter_init(&entries, app->hash);
                while (g_hash_table_iter_next(&entries, &path, &object)) {
                    if (g_atomic_int_get(&G_OBJECT(object)->ref_count) == 1) {
                        g_hash_table_iter_remove(&entries);
                        dropped = true;
                    }
                }
            }
        }
    }

    // Whether each application seen (by its bus name) is this process.
    std::map<std::string, bool> ownByBusName;
    // A source of each application not asked about yet.
    std::map<std::string, Object> unresolved;
    // The elements announced as focused since the last idle pass.
    std::vector<Object> rowsToCheck;
    std::vector<std::unique_ptr<AtspiApplication, Unref>> ownApplications;
    GSource* idleWork = nullptr;
};

void AtspiAccessibility::setCallTimeout(std::chrono::milliseconds timeout) {
    atspiThread().call([&] {
        const auto milliseconds = static_cast<gint>(timeout.count());
        atspi_set_timeout(milliseconds, milliseconds);
    });
}

AtspiAccessibility::AtspiAccessibility(std::function<std::optional<pid_t>()> frontmostPid)
    : frontmostPid_(std::move(frontmostPid)), tracking_(std::make_unique<FocusTracking>()) {
    // Connected and listening once the thread gets to it; every call made of this object waits
    // behind that on the same thread, so none sees it half done, and the start goes on meanwhile.
    atspiThread().post([this] {
        // 0: connected now; 1: connected already by other code of this process.
        connected_ = connectionStatus == 0 || connectionStatus == 1;
        if (!connected_) {
            return;
        }
        tracking_->listener.reset(
            atspi_event_listener_new(&FocusTracking::onEvent, tracking_.get(), nullptr));
        for (const char* type : FocusTracking::events) {
            Failure failure;
            atspi_event_listener_register(tracking_->listener.get(), type, failure.out());
        }
    });
}

AtspiAccessibility::~AtspiAccessibility() {
    // Events are dispatched on the accessibility thread, so once the listener is gone there,
    // none can reach the state about to be freed.
    atspiThread().call([&] {
        if (tracking_->listener) {
            for (const char* type : FocusTracking::events) {
                Failure failure;
                atspi_event_listener_deregister(tracking_->listener.get(), type, failure.out());
            }
        }
        tracking_.reset();
    });
}

bool AtspiAccessibility::isTrusted(bool /*prompt*/) {
    checkMayBlock("AtspiAccessibility::isTrusted");
    return atspiThread().call([&]() -> bool {
        if (!connected_) {
            return false;
        }
        // The checks around one insertion ask this a dozen times within a fraction of a second,
        // each a round trip to the registry: an answer it gave a moment ago still holds.
        const auto now = std::chrono::steady_clock::now();
        if (now < trustedUntil_) {
            return true;
        }
        Object desktop(atspi_get_desktop(0));
        Failure failure;
        const bool trusted = desktop &&
                             atspi_accessible_get_child_count(desktop.get(), failure.out()) >= 0 &&
                             !failure;
        trustedUntil_ = trusted ? now + kTrustKept : std::chrono::steady_clock::time_point{};
        return trusted;
    });
}

void AtspiAccessibility::inOneVisit(const std::function<void()>& reads) {
    checkMayBlock("AtspiAccessibility::inOneVisit");
    // The calls inside run in place on the accessibility thread. A visit inside another keeps the
    // outer one's memo.
    atspiThread().call([&] {
        if (visitMemo != nullptr) {
            reads();
            return;
        }
        VisitMemo memo;
        visitMemo = &memo;
        try {
            reads();
        } catch (...) {
            visitMemo = nullptr;
            throw;
        }
        visitMemo = nullptr;
    });
}

std::optional<AccessibleElement> AtspiAccessibility::systemFocusedElement() {
    checkMayBlock("AtspiAccessibility::systemFocusedElement");
    return focusedElementOf(frontmostPid_ ? frontmostPid_() : std::nullopt);
}

std::optional<AccessibleElement> AtspiAccessibility::focusedElement(pid_t pid) {
    checkMayBlock("AtspiAccessibility::focusedElement");
    return focusedElementOf(pid);
}

std::optional<AccessibleElement> AtspiAccessibility::focusedElementOf(std::optional<pid_t> pid) {
    return atspiThread().call([&]() -> std::optional<AccessibleElement> {
        auto focused = focusHolderOf(pid);
        const auto* backing = focused ? backingOf(*focused) : nullptr;
        if (backing == nullptr) {
            return focused;
        }
        Object paragraph = caretParagraph(
            caretHolderBelow(Object(static_cast<AtspiAccessible*>(g_object_ref(backing->get())))));
        if (paragraph.get() == backing->get()) {
            return focused;
        }
        return makeElement(std::move(paragraph));
    });
}

// On the accessibility thread: the element holding the focus, as the application announced it
// or as its tree shows it.
std::optional<AccessibleElement> AtspiAccessibility::focusHolderOf(std::optional<pid_t> pid) {
    if (!connected_) {
        return std::nullopt;
    }
    tracking_->catchUp();
    // Without an application to go by, the last announced focus still answers.
    bool editable = false;
    auto announced = tracking_->focused.current(pid, ATSPI_STATE_FOCUSED, &editable);
    if (!pid || (announced && editable)) {
        return announced;
    }
    // The field that took text last, asked once: before the search when the announced focus no
    // longer holds, after it otherwise. When that field lost the focus with its window, the
    // search would find nothing and the field is still where the user types: a search of a GTK
    // application's tree is a few round trips per element, at every press of a held hot key.
    std::optional<AccessibleElement> remembered;
    if (!announced) {
        remembered = tracking_->lastEditable(*pid);
        if (remembered) {
            const auto* backing = backingOf(*remembered);
            if (backing != nullptr && noFocusInApplicationOf(backing->get())) {
                return remembered;
            }
        }
    }
    // An announced focus that takes no text can sit above the field that does: LibreOffice
    // announces its root pane at every grabbed key press, and a panel once its window is
    // activated again, while the paragraph keeps its focused and editable states.
    FocusSearch found = searchFocusedElements(*pid);
    if (announced) {
        remembered = tracking_->lastEditable(*pid);
    }
    if (found.editable) {
        // Two fields can hold the focus at once: Calc keeps the cell focused and editable
        // beside the cell editor the user types in, and the cell comes first in the tree.
        // The one that announced the focus last is where the user is.
        if (remembered) {
            const auto* backing = backingOf(*remembered);
            bool editable = false;
            if (backing != nullptr &&
                heldWhile(Object(static_cast<AtspiAccessible*>(g_object_ref(backing->get()))), pid,
                          ATSPI_STATE_FOCUSED, &editable) &&
                editable) {
                return remembered;
            }
        }
        return makeElement(std::move(found.editable));
    }
    // No field that takes text holds the focus. The one that had it last lost it to a key
    // grab (or its window to another) when nothing else holds the focus, or only an element
    // around it (Writer's document panel keeps its focused state throughout).
    AtspiAccessible* holder = found.anyFocused.get();
    if (announced) {
        const auto* backing = backingOf(*announced);
        holder = backing != nullptr ? backing->get() : nullptr;
    }
    if (remembered && (holder == nullptr || isWithin(*remembered, holder))) {
        return remembered;
    }
    if (announced) {
        return announced;
    }
    if (found.anyFocused) {
        return makeElement(std::move(found.anyFocused));
    }
    return std::nullopt;
}

std::optional<pid_t> AtspiAccessibility::processId(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::processId");
    return atspiThread().call([&]() -> std::optional<pid_t> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        return applicationProcessOf(backing->get());
    });
}

std::optional<AccessibleElement> AtspiAccessibility::window(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::window");
    return atspiThread().call([&]() -> std::optional<AccessibleElement> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        // The top-level element: a child of the application. Qt shows a plain top-level widget
        // as a filler, not a frame, so the role does not tell.
        Object current(static_cast<AtspiAccessible*>(g_object_ref(backing->get())));
        for (int step = 0; current && step < maximumDepth; ++step) {
            Failure parentFailure;
            Object parent = parentRead(current.get(), parentFailure);
            if (parentFailure || !parent) {
                return std::nullopt;
            }
            if (isApplication(parent.get())) {
                return makeElement(std::move(current));
            }
            current = std::move(parent);
        }
        return std::nullopt;
    });
}

std::optional<AccessibleElement> AtspiAccessibility::focusedWindow(pid_t pid) {
    checkMayBlock("AtspiAccessibility::focusedWindow");
    return atspiThread().call([&]() -> std::optional<AccessibleElement> {
        if (!connected_) {
            return std::nullopt;
        }
        if (auto announced = tracking_->active.current(pid, ATSPI_STATE_ACTIVE)) {
            return announced;
        }
        return searchActiveWindow(pid);
    });
}

std::optional<std::string> AtspiAccessibility::stringAttribute(const AccessibleElement& element,
                                                               std::string_view name) {
    checkMayBlock("AtspiAccessibility::stringAttribute");
    return atspiThread().call([&]() -> std::optional<std::string> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        AtspiAccessible* object = backing->get();
        if (name == ax::role) {
            return roleOf(object);
        }
        if (name == ax::subrole) {
            Failure failure;
            const AtspiRole role = roleRead(object, failure);
            if (failure || role != ATSPI_ROLE_PASSWORD_TEXT) {
                return std::nullopt;
            }
            return "AXSecureTextField";
        }
        if (name == ax::value) {
            return wholeText(object);
        }
        if (name == ax::selectedText) {
            const auto text = snapshot(*backing);
            if (!text) {
                return std::nullopt;
            }
            return unicode::substringUtf16(text->text,
                                           static_cast<std::size_t>(text->selection.location),
                                           static_cast<std::size_t>(text->selection.length));
        }
        if (name == ax::title) {
            Failure failure;
            return takeString(atspi_accessible_get_name(object, failure.out()), failure);
        }
        if (name == ax::description) {
            Failure failure;
            return takeString(atspi_accessible_get_description(object, failure.out()), failure);
        }
        if (name == ax::identifier) {
            Failure failure;
            return takeString(atspi_accessible_get_accessible_id(object, failure.out()), failure);
        }
        if (name == ax::placeholderValue) {
            return objectAttribute(object, "placeholder-text");
        }
        return std::nullopt;
    });
}

std::optional<bool> AtspiAccessibility::booleanAttribute(const AccessibleElement& element,
                                                         std::string_view name) {
    checkMayBlock("AtspiAccessibility::booleanAttribute");
    return atspiThread().call([&]() -> std::optional<bool> {
        const auto* backing = backingOf(element);
        if (backing == nullptr || (name != ax::editable && name != ax::focused)) {
            return std::nullopt;
        }
        const StateSet states = freshStates(backing->get());
        if (!states) {
            return std::nullopt;
        }
        return atspi_state_set_contains(states.get(), name == ax::editable ? ATSPI_STATE_EDITABLE
                                                                           : ATSPI_STATE_FOCUSED);
    });
}

std::optional<UTF16TextRange> AtspiAccessibility::rangeAttribute(const AccessibleElement& element,
                                                                 std::string_view name) {
    checkMayBlock("AtspiAccessibility::rangeAttribute");
    return atspiThread().call([&]() -> std::optional<UTF16TextRange> {
        const auto* backing = backingOf(element);
        if (backing == nullptr || name != ax::selectedTextRange) {
            return std::nullopt;
        }
        const auto text = snapshot(*backing);
        if (!text) {
            return std::nullopt;
        }
        return text->selection;
    });
}

std::optional<ScreenRect> AtspiAccessibility::frame(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::frame");
    return atspiThread().call([&]() -> std::optional<ScreenRect> {
        const auto* backing = backingOf(element);
        if (backing == nullptr || !hasComponent(backing->get())) {
            return std::nullopt;
        }
        Failure failure;
        return toScreenRect(atspi_component_get_extents(ATSPI_COMPONENT(backing->get()),
                                                        ATSPI_COORD_TYPE_SCREEN, failure.out()),
                            failure);
    });
}

std::vector<std::string> AtspiAccessibility::attributeNames(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::attributeNames");
    return atspiThread().call([&]() -> std::vector<std::string> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return {};
        }
        std::vector<std::string> names;
        for (auto name : {ax::role, ax::subrole, ax::title, ax::description, ax::identifier,
                          ax::placeholderValue, ax::editable, ax::focused}) {
            names.emplace_back(name);
        }
        if (hasComponent(backing->get())) {
            names.emplace_back(ax::position);
            names.emplace_back(ax::size);
        }
        if (hasReadableText(backing->get())) {
            for (auto name : {ax::value, ax::selectedText, ax::selectedTextRange}) {
                names.emplace_back(name);
            }
        }
        return names;
    });
}

std::vector<std::string>
AtspiAccessibility::parameterizedAttributeNames(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::parameterizedAttributeNames");
    return atspiThread().call([&]() -> std::vector<std::string> {
        const auto* backing = backingOf(element);
        if (backing == nullptr || !hasReadableText(backing->get())) {
            return {};
        }
        return {std::string(ax::stringForRange), std::string(ax::boundsForRange)};
    });
}

bool AtspiAccessibility::isSettable(const AccessibleElement& element, std::string_view name) {
    checkMayBlock("AtspiAccessibility::isSettable");
    return atspiThread().call([&]() -> bool {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return false;
        }
        if (name == ax::value || name == ax::selectedText) {
            return isSettableText(backing->get());
        }
        if (name == ax::selectedTextRange) {
            return hasReadableText(backing->get());
        }
        if (name == ax::focused) {
            return hasState(backing->get(), ATSPI_STATE_FOCUSABLE);
        }
        return false;
    });
}

std::optional<std::string> AtspiAccessibility::stringForRange(const AccessibleElement& element,
                                                              UTF16TextRange range) {
    checkMayBlock("AtspiAccessibility::stringForRange");
    return atspiThread().call([&]() -> std::optional<std::string> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        const auto text = wholeText(backing->get());
        if (!text || !nativeRange(*backing, *text, range)) {
            return std::nullopt;
        }
        return unicode::substringUtf16(*text, static_cast<std::size_t>(range.location),
                                       static_cast<std::size_t>(range.length));
    });
}

std::optional<ScreenRect> AtspiAccessibility::boundsForRange(const AccessibleElement& element,
                                                             UTF16TextRange range) {
    checkMayBlock("AtspiAccessibility::boundsForRange");
    return atspiThread().call([&]() -> std::optional<ScreenRect> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        const auto text = wholeText(backing->get());
        const auto native = text ? nativeRange(*backing, *text, range) : std::nullopt;
        if (!native) {
            return std::nullopt;
        }
        Failure failure;
        return toScreenRect(atspi_text_get_range_extents(ATSPI_TEXT(backing->get()), native->first,
                                                         native->second, ATSPI_COORD_TYPE_SCREEN,
                                                         failure.out()),
                            failure);
    });
}

bool AtspiAccessibility::setSelectedRange(const AccessibleElement& element, UTF16TextRange range) {
    checkMayBlock("AtspiAccessibility::setSelectedRange");
    return atspiThread().call([&]() -> bool {
        const WriteInVisit write;
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return false;
        }
        const auto text = wholeText(backing->get());
        const auto native = text ? nativeRange(*backing, *text, range) : std::nullopt;
        if (!native) {
            return false;
        }
        AtspiText* textObject = ATSPI_TEXT(backing->get());
        Failure countFailure;
        const gint selections = atspi_text_get_n_selections(textObject, countFailure.out());
        if (countFailure) {
            return false;
        }
        Failure failure;
        if (native->first == native->second) {
            if (selections > 0) {
                Failure removeFailure;
                atspi_text_remove_selection(textObject, 0, removeFailure.out());
            }
            return atspi_text_set_caret_offset(textObject, native->first, failure.out()) &&
                   !failure;
        }
        // A toolkit with no selection yet (GTK) only takes a new one.
        const gboolean done = selections > 0
                                  ? atspi_text_set_selection(textObject, 0, native->first,
                                                             native->second, failure.out())
                                  : atspi_text_add_selection(textObject, native->first,
                                                             native->second, failure.out());
        return done && !failure;
    });
}

bool AtspiAccessibility::setFocused(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::setFocused");
    return atspiThread().call([&]() -> bool {
        const WriteInVisit write;
        const auto* backing = backingOf(element);
        if (backing == nullptr || !hasComponent(backing->get())) {
            return false;
        }
        Failure failure;
        return atspi_component_grab_focus(ATSPI_COMPONENT(backing->get()), failure.out()) &&
               !failure;
    });
}

bool AtspiAccessibility::setSelectedText(const AccessibleElement& element, std::string_view text) {
    checkMayBlock("AtspiAccessibility::setSelectedText");
    return atspiThread().call([&]() -> bool {
        const WriteInVisit write;
        const auto* backing = backingOf(element);
        if (backing == nullptr || !isSettableText(backing->get())) {
            return false;
        }
        const auto before = snapshot(*backing);
        if (!before) {
            return false;
        }
        const bool codePoints = backing->countsCodePoints();
        AtspiEditableText* editable = ATSPI_EDITABLE_TEXT(backing->get());
        const std::string inserted(text);
        if (!inserted.empty()) {
            // The length is in bytes for GTK and in UTF-16 units for Qt: Qt given a byte count
            // reads past the string into the document.
            const auto length =
                static_cast<gint>(codePoints ? inserted.size() : unicode::utf16Length(inserted));
            Failure failure;
            if (!atspi_editable_text_insert_text(editable, before->native.second, inserted.c_str(),
                                                 length, failure.out()) ||
                failure) {
                return false;
            }
        }
        if (before->native.first != before->native.second) {
            Failure failure;
            if (!atspi_editable_text_delete_text(editable, before->native.first,
                                                 before->native.second, failure.out()) ||
                failure) {
                // The new text must not stay beside the old: take it out again, as far as the
                // element lets us.
                if (!inserted.empty()) {
                    const auto insertedNative =
                        static_cast<gint>(codePoints ? unicode::toScalars(inserted).size()
                                                     : unicode::utf16Length(inserted));
                    Failure undoFailure;
                    atspi_editable_text_delete_text(editable, before->native.second,
                                                    before->native.second + insertedNative,
                                                    undoFailure.out());
                }
                return false;
            }
        }
        const auto insertedUnits = static_cast<std::int64_t>(unicode::utf16Length(inserted));
        const auto caret = codePoints
                               ? static_cast<std::int64_t>(unicode::toScalars(inserted).size())
                               : insertedUnits;
        Failure caretFailure;
        atspi_text_set_caret_offset(ATSPI_TEXT(backing->get()),
                                    static_cast<gint>(before->native.first + caret),
                                    caretFailure.out());

        const auto start = unicode::utf8OffsetFromUtf16(
            before->text, static_cast<std::size_t>(before->selection.location));
        const auto end = unicode::utf8OffsetFromUtf16(
            before->text,
            static_cast<std::size_t>(before->selection.location + before->selection.length));
        const std::string expected =
            before->text.substr(0, start) + inserted + before->text.substr(end);
        return wholeText(backing->get()) == expected;
    });
}

std::optional<AccessibleSurface> AtspiAccessibility::surface(const AccessibleElement& element,
                                                             SurfaceDepth depth) {
    checkMayBlock("AtspiAccessibility::surface");
    return atspiThread().call([&]() -> std::optional<AccessibleSurface> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        AtspiAccessible* object = backing->get();
        AccessibleSurface surface;
        surface.toolkit = toolkitOf(object).value_or("");
        // libatspi knows the application's own element once anything at its well-known path was
        // seen (it keeps the element's name with it); only otherwise is it found by a walk up.
        Object application;
        const AtspiApplication* known = object->parent.app;
        if (known != nullptr && known->root != nullptr) {
            application.reset(static_cast<AtspiAccessible*>(g_object_ref(known->root)));
        } else {
            Failure applicationFailure;
            application.reset(atspi_accessible_get_application(object, applicationFailure.out()));
            if (applicationFailure) {
                application.reset();
            }
        }
        if (application) {
            Failure nameFailure;
            surface.application =
                takeString(atspi_accessible_get_name(application.get(), nameFailure.out()),
                           nameFailure)
                    .value_or("");
        }
        if (depth == SurfaceDepth::application) {
            return surface;
        }
        // The roles up to the window: the application's own element is not part of the path.
        Object current(static_cast<AtspiAccessible*>(g_object_ref(object)));
        for (int step = 0; current && step < maximumDepth && !isApplication(current.get());
             ++step) {
            Failure roleFailure;
            const AtspiRole role = roleRead(current.get(), roleFailure);
            if (roleFailure) {
                return std::nullopt;
            }
            gchar* name = atspi_role_get_name(role);
            surface.rolePath.emplace_back(name != nullptr ? name : "");
            g_free(name);
            Failure parentFailure;
            Object parent = parentRead(current.get(), parentFailure);
            if (parentFailure) {
                return std::nullopt;
            }
            current = std::move(parent);
        }
        return surface;
    });
}

bool AtspiAccessibility::isInsideWindowFocus(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::isInsideWindowFocus");
    return atspiThread().call([&]() -> bool {
        const auto* backing = backingOf(element);
        if (!connected_ || backing == nullptr) {
            return false;
        }
        const auto pid = applicationProcessOf(backing->get());
        if (!pid) {
            return false;
        }
        tracking_->catchUp();
        // The element the application named focused last that still holds the focus, not the
        // one holding the caret below it. Not searched for: a search of a browser's tree takes
        // seconds, and without an answer the element is focused first, as anywhere else.
        auto holder = tracking_->focused.current(pid, ATSPI_STATE_FOCUSED);
        if (!holder) {
            holder = tracking_->newestFocused(*pid);
        }
        const auto* held = holder ? backingOf(*holder) : nullptr;
        return held != nullptr && isWithin(element, held->get());
    });
}

bool AtspiAccessibility::learnFocus(pid_t pid) {
    checkMayBlock("AtspiAccessibility::learnFocus");
    return atspiThread().call([&]() -> bool {
        if (!connected_) {
            return false;
        }
        tracking_->catchUp();
        // A field the application announced that still holds the focus stays the newest: a
        // search answers the first focused field in the tree, and Calc keeps its cell focused
        // beside the cell editor the user types in.
        if (const auto remembered = tracking_->lastEditable(pid)) {
            const auto* backing = backingOf(*remembered);
            if (backing != nullptr &&
                heldWhile(Object(static_cast<AtspiAccessible*>(g_object_ref(backing->get()))), pid,
                          ATSPI_STATE_FOCUSED)) {
                return true;
            }
        }
        FocusSearch found = searchFocusedElements(pid);
        if (!found.editable) {
            return false;
        }
        tracking_->gained(found.editable.get());
        return true;
    });
}

namespace {

// --- What a text holds besides its characters -----------------------------------------------

// The formatting a reader sees, under the names the bridges give it: ATK's (GTK, Qt, LibreOffice,
// Chromium) and the CSS-like ones Gecko also uses. Colours (syntax highlighting), the language and
// the spelling marks' own attributes are no formatting here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kFormattingAttributes{{
    {"weight", "weight"},
    {"font-weight", "weight"},
    {"style", "style"},
    {"font-style", "style"},
    {"underline", "underline"},
    {"text-underline-style", "underline"},
    {"strikethrough", "strikethrough"},
    {"text-line-through-style", "strikethrough"},
    {"family-name", "family"},
    {"font-family", "family"},
    {"size", "size"},
    {"font-size", "size"},
    {"link", "link"},
    {"href", "link"},
}};

// Values that show nothing: a spelling or grammar mark rides on the underline.
bool showsNothing(std::string_view name, std::string_view value) {
    if (value.empty() || value == "none" || value == "false" || value == "normal") {
        return true;
    }
    return name == "underline" && (value == "error" || value == "spelling" || value == "grammar");
}

using AttributeMap = std::map<std::string, std::string, std::less<>>;

AttributeMap attributeMap(GHashTable* table) {
    AttributeMap out;
    if (table == nullptr) {
        return out;
    }
    GHashTableIter iterator;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iterator, table);
    while (g_hash_table_iter_next(&iterator, &key, &value)) {
        out.emplace(static_cast<const char*>(key),
                    value != nullptr ? static_cast<const char*>(value) : "");
    }
    g_hash_table_unref(table);
    return out;
}

// What of a run's attributes a reader sees, beside the element's defaults.
AttributeMap formattingOf(const AttributeMap& run, const AttributeMap& defaults) {
    AttributeMap shown;
    for (const auto& [bridgeName, name] : kFormattingAttributes) {
        const auto found = run.find(bridgeName);
        if (found == run.end() || showsNothing(name, found->second)) {
            continue;
        }
        if (const auto standard = defaults.find(bridgeName);
            standard != defaults.end() && standard->second == found->second) {
            continue;
        }
        shown.insert_or_assign(std::string(name), found->second);
    }
    return shown;
}

// A plain text field, where a line break is just a character of the text.
bool isPlainTextField(AtspiAccessible* object) {
    Failure failure;
    switch (roleRead(object, failure)) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
        return !failure;
    default:
        return false;
    }
}

struct HypertextDeleter {
    void operator()(AtspiHypertext* hypertext) const { g_object_unref(hypertext); }
};
using Hypertext = std::unique_ptr<AtspiHypertext, HypertextDeleter>;
struct HyperlinkDeleter {
    void operator()(AtspiHyperlink* link) const { g_object_unref(link); }
};
using Hyperlink = std::unique_ptr<AtspiHyperlink, HyperlinkDeleter>;

constexpr gint maximumLinks = 500;
constexpr int maximumRuns = 4000;

// Whether the object behind a link holds words of its own: a link, a paragraph or a list item
// does; an image, a frame or a field without text does not.
bool holdsWords(AtspiAccessible* object) {
    if (const auto text = wholeText(object)) {
        std::string words = *text;
        // A block that only holds further objects holds words through them.
        std::size_t at = 0;
        while ((at = words.find("\xEF\xBF\xBC", at)) != std::string::npos) {
            words.replace(at, 3, "x");
        }
        if (!unicode::isBlank(words)) {
            return true;
        }
    }
    Failure failure;
    const gint children = atspi_accessible_get_child_count(object, failure.out());
    return !failure && children > 0;
}

gint nativeLength(std::string_view text, bool codePoints) {
    return static_cast<gint>(codePoints ? unicode::toScalars(text).size()
                                        : unicode::utf16Length(text));
}

// Whether the element before `object` (when `atStart`) or after it (when `atEnd`) among its
// parent's children holds a selection of its own. A form field's selection never leaves it, and
// one beside it is its own: a browser's textarea keeps showing its last selection after the
// focus has moved on to the next field.
bool selectionGoesOn(AtspiAccessible* object, bool atStart, bool atEnd) {
    if ((!atStart && !atEnd) || isPlainTextField(object)) {
        return false;
    }
    Failure parentFailure;
    const Object parent = parentRead(object, parentFailure);
    Failure indexFailure;
    const gint index = atspi_accessible_get_index_in_parent(object, indexFailure.out());
    if (!parent || parentFailure || indexFailure || index < 0) {
        return false;
    }
    // A document that holds each paragraph as an element of its own (LibreOffice) names the
    // paragraphs the selection touches; the paragraph before may show none of it when the
    // selection starts at its very end.
    Failure documentFailure;
    switch (roleRead(homed(parent.get()), documentFailure)) {
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
        if (AtspiSelection* selection = atspi_accessible_get_selection_iface(parent.get());
            !documentFailure && selection != nullptr) {
            Failure countFailure;
            const gint touched =
                atspi_selection_get_n_selected_children(selection, countFailure.out());
            g_object_unref(selection);
            if (!countFailure && touched > 1) {
                return true;
            }
        }
        break;
    default:
        break;
    }
    const auto selects = [&](gint at) {
        Failure childFailure;
        const Object sibling(
            atspi_accessible_get_child_at_index(parent.get(), at, childFailure.out()));
        if (!sibling || childFailure || !hasText(homed(sibling.get())) ||
            isPlainTextField(homed(sibling.get()))) {
            return false;
        }
        const auto selection = nativeSelection(sibling.get());
        return selection && selection->first != selection->second;
    };
    return (atStart && index > 0 && selects(index - 1)) || (atEnd && selects(index + 1));
}

} // namespace

std::optional<AccessibleTextStructure>
AtspiAccessibility::textStructure(const AccessibleElement& element, UTF16TextRange range) {
    checkMayBlock("AtspiAccessibility::textStructure");
    return atspiThread().call([&]() -> std::optional<AccessibleTextStructure> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        AtspiAccessible* object = backing->get();
        const auto text = wholeText(object);
        const auto native = text ? nativeRange(*backing, *text, range) : std::nullopt;
        if (!native) {
            return std::nullopt;
        }
        const bool codePoints = backing->countsCodePoints();
        const auto units = [&](gint offset) { return utf16FromNative(*text, offset, codePoints); };
        AtspiText* textObject = ATSPI_TEXT(object);
        AccessibleTextStructure structure;
        // A plain text field holds no formatting: its runs are how it shows its text (gedit's
        // syntax colours, some with a weight of their own), which a write cannot lose.
        const bool plain = isPlainTextField(object);

        Failure defaultsFailure;
        const AttributeMap defaults = plain ? AttributeMap{}
                                            : attributeMap(atspi_text_get_default_attributes(
                                                  textObject, defaultsFailure.out()));
        std::optional<std::pair<AttributeMap, AttributeMap>> previous; // shown, raw
        gint offset = plain ? native->second : native->first;
        for (int run = 0; offset < native->second; ++run) {
            if (run == maximumRuns) {
                // More runs than are worth reading: what lies beyond counts as formatted
                // differently, so no change reaches across it unseen.
                structure.formattingBoundaries.push_back(units(offset));
                structure.formatted = true;
                break;
            }
            Failure failure;
            gint start = 0;
            gint end = 0;
            AttributeMap raw = attributeMap(atspi_text_get_attribute_run(
                textObject, offset, FALSE, &start, &end, failure.out()));
            if (failure) {
                return std::nullopt;
            }
            AttributeMap shown = formattingOf(raw, defaults);
            structure.formatted = structure.formatted || !shown.empty();
            // A run ends where what shows changes; and where nothing changes at all, the
            // application split its text for something it holds apart (LibreOffice's fields,
            // footnote anchors and objects), which a write must not reach across either. Runs
            // apart only by a spelling mark, a colour or the language join.
            if (previous && (previous->first != shown || previous->second == raw)) {
                structure.formattingBoundaries.push_back(units(offset));
            }
            previous.emplace(std::move(shown), std::move(raw));
            if (end <= offset) {
                break;
            }
            offset = end;
        }

        Hypertext hypertext(atspi_accessible_get_hypertext_iface(object));
        if (hypertext) {
            Failure countFailure;
            const gint links = atspi_hypertext_get_n_links(hypertext.get(), countFailure.out());
            for (gint i = 0; !countFailure && i < std::min(links, maximumLinks); ++i) {
                Failure linkFailure;
                const Hyperlink link(
                    atspi_hypertext_get_link(hypertext.get(), i, linkFailure.out()));
                if (!link || linkFailure) {
                    continue;
                }
                Failure indexFailure;
                const gint start = atspi_hyperlink_get_start_index(link.get(), indexFailure.out());
                const gint end = atspi_hyperlink_get_end_index(link.get(), indexFailure.out());
                if (indexFailure || end <= native->first || start >= native->second) {
                    continue;
                }
                structure.links.emplace_back(units(start), units(end) - units(start));
            }
        }

        // Each object character of the range, and what stands behind it.
        constexpr char32_t objectCharacter = U'\uFFFC';
        std::size_t index = 0;
        std::int64_t utf16 = 0;
        for (gint point = 0; index < text->size(); ++point) {
            const char32_t scalar = unicode::nextScalar(*text, index);
            const std::int64_t at = utf16;
            utf16 += scalar > 0xFFFF ? 2 : 1;
            const gint here = codePoints ? point : static_cast<gint>(at);
            if (here >= native->second) {
                break;
            }
            if (scalar != objectCharacter || here < native->first) {
                continue;
            }
            AccessibleTextStructure::EmbeddedObject embedded{at, false};
            if (hypertext) {
                Failure indexFailure;
                const gint linkIndex =
                    atspi_hypertext_get_link_index(hypertext.get(), here, indexFailure.out());
                Failure linkFailure;
                const Hyperlink link(
                    !indexFailure && linkIndex >= 0
                        ? atspi_hypertext_get_link(hypertext.get(), linkIndex, linkFailure.out())
                        : nullptr);
                Failure childFailure;
                const Object child(link && !linkFailure ? atspi_hyperlink_get_object(
                                                              link.get(), 0, childFailure.out())
                                                        : nullptr);
                embedded.holdsText = child && !childFailure && holdsWords(homed(child.get()));
            }
            structure.objects.push_back(embedded);
        }
        structure.richDocument = !plain || !structure.links.empty() || !structure.objects.empty();
        structure.selectionContinuesOutside = selectionGoesOn(
            object, native->first == 0, native->second >= nativeLength(*text, codePoints));
        return structure;
    });
}

std::optional<std::int64_t>
AtspiAccessibility::embeddedObjectCount(const AccessibleElement& element) {
    checkMayBlock("AtspiAccessibility::embeddedObjectCount");
    return atspiThread().call([&]() -> std::optional<std::int64_t> {
        const auto* backing = backingOf(element);
        if (backing == nullptr) {
            return std::nullopt;
        }
        AtspiAccessible* object = backing->get();
        // Children come and go with what the element shows, not with the cache.
        atspi_accessible_clear_cache(object);
        Failure childFailure;
        const gint children = atspi_accessible_get_child_count(object, childFailure.out());
        if (childFailure) {
            return std::nullopt;
        }
        // A browser holds runs of plain text as children too, which an edit may split or join:
        // only what is not plain text counts.
        std::int64_t count = 0;
        for (gint i = 0; i < std::min(children, maximumChildren); ++i) {
            Failure failure;
            const Object child(atspi_accessible_get_child_at_index(object, i, failure.out()));
            Failure roleFailure;
            if (child && !failure &&
                roleRead(homed(child.get()), roleFailure) != ATSPI_ROLE_STATIC && !roleFailure) {
                ++count;
            }
        }
        if (const Hypertext hypertext(atspi_accessible_get_hypertext_iface(object)); hypertext) {
            Failure linkFailure;
            const gint links = atspi_hypertext_get_n_links(hypertext.get(), linkFailure.out());
            if (linkFailure) {
                return std::nullopt;
            }
            count += links;
        }
        return count;
    });
}

bool AtspiAccessibility::setApplicationFrontmost(pid_t /*pid*/) {
    checkMayBlock("AtspiAccessibility::setApplicationFrontmost");
    return false;
}

} // namespace murla
