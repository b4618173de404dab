/*
 * Records accessibility events and uses the objects they came from to find windows and press
 * buttons. The constructor registers onEvent, which stores a readable copy of each event in heard_
 * and a reference to its source in sources_, both under mutex_. Questions about what was heard
 * read only the stored copies. Pressing and describing go through atspiThread(), climb from the
 * stored sources to their windows, and work downwards from there.
 */
#include "e2e/Announcements.hpp"

#include "platform/linux/AtspiAccessibility.hpp"

#include <algorithm>
#include <sstream>

namespace murla::e2e {

namespace {

// Takes a reference of its own, so the result can be released without using up the caller's.
AccessibleRef retained(AtspiAccessible* object) {
    return AccessibleRef(static_cast<AtspiAccessible*>(g_object_ref(object)));
}

// Gives an empty string when the name cannot be read. The library hands over an allocated string,
// so it is copied and then freed; g_free accepts null.
std::string nameOf(AtspiAccessible* object) {
    gchar* name = atspi_accessible_get_name(object, nullptr);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

// Both states are needed: a button can be on screen but disabled, or enabled but hidden. An
// unreadable state set counts as not pressable.
bool canBePressed(AtspiAccessible* object) {
    std::unique_ptr<AtspiStateSet, GObjectUnref> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
           atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE);
}

// The window an object sits in: its topmost ancestor below the application.
AccessibleRef windowAround(AtspiAccessible* object) {
    // The walk starts at the object itself, so one without a parent is its own window. The limit
    // of 64 steps ends the climb even if the parent chain never does.
    AccessibleRef window = retained(object);
    for (int depth = 0; depth < 64; ++depth) {
        AccessibleRef parent(atspi_accessible_get_parent(window.get(), nullptr));
        if (!parent || atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION) {
            break;
        }
        window = std::move(parent);
    }
    return window;
}

// Searches depth first and returns the first match. At depth 0 the object itself is still tested
// but its children are not, and no more than the first 200 children of an object are visited.
AccessibleRef buttonBelow(AtspiAccessible* object, const std::string& name, int depth) {
    if (atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_PUSH_BUTTON &&
        nameOf(object) == name && canBePressed(object)) {
        return retained(object);
    }
    const gint count = depth > 0 ? atspi_accessible_get_child_count(object, nullptr) : 0;
    for (gint i = 0; i < count && i < 200; ++i) {
        AccessibleRef child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (child) {
            if (AccessibleRef found = buttonBelow(child.get(), name, depth - 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Prefers an action called press or click and otherwise takes the first one. With the actions
// "focus" and "press" it runs index 1, with only "activate" index 0, and with none it returns
// false.
bool press(AtspiAccessible* button) {
    std::unique_ptr<AtspiAction, GObjectUnref> action(atspi_accessible_get_action_iface(button));
    if (!action) {
        return false;
    }
    const gint count = atspi_action_get_n_actions(action.get(), nullptr);
    gint chosen = count > 0 ? 0 : -1;
    for (gint i = 0; i < count; ++i) {
        gchar* actionName = atspi_action_get_action_name(action.get(), i, nullptr);
        const std::string named = actionName != nullptr ? actionName : "";
        g_free(actionName);
        if (named == "press" || named == "Press" || named == "click") {
            chosen = i;
            break;
        }
    }
    return chosen >= 0 && atspi_action_do_action(action.get(), chosen, nullptr);
}

} // namespace

Announcements::Announcements() {
    atspiThread().call([this] {
        // The listener keeps a plain pointer to this object as its callback data, so it must not
        // deliver events after the object is gone.
        listener_ = atspi_event_listener_new(&Announcements::onEvent, this, nullptr);
        for (const char* event : kEvents) {
            atspi_event_listener_register(listener_, event, nullptr);
        }
    });
}

Announcements::~Announcements() {
    atspiThread().call([this] {
        // Events are deregistered under the same names they were registered with, before the
        // listener is released, because onEvent writes into members of this object.
        for (const char* event : kEvents) {
            atspi_event_listener_deregister(listener_, event, nullptr);
        }
        g_object_unref(listener_);
        // Clearing here releases the stored references inside the accessibility call; otherwise
        // the vector's own destructor would do so on whichever thread destroys this object.
        const std::lock_guard lock(mutex_);
        sources_.clear();
    });
}

bool Announcements::pressButton(pid_t pid, const std::string& name) {
    return atspiThread().call([&] {
        for (const AccessibleRef& window : windowsOf(pid)) {
            // Drops what the library has cached for the window, so the search sees current
            // children and states.
            atspi_accessible_clear_cache(window.get());
            // The first match decides the result: if pressing it fails, later windows are not
            // tried.
            if (AccessibleRef button = buttonBelow(window.get(), name, 16)) {
                return press(button.get());
            }
        }
        return false;
    });
}

bool Announcements::heardName(pid_t pid, const std::string& fragment) {
    const std::lock_guard lock(mutex_);
    // Looks at the names saved when the events came, so text that has since changed or gone still
    // counts.
    return std::ranges::any_of(heard_, [&](const Heard& one) {
        return one.pid == pid && one.name.find(fragment) != std::string::npos;
    });
}

std::vector<Announcements::Heard> Announcements::heard(pid_t pid) {
    const std::lock_guard lock(mutex_);
    std::vector<Heard> own;
    // Copies the matching entries in arrival order, so the caller can go through them without the
    // lock.
    std::ranges::copy_if(heard_, std::back_inserter(own),
                         [pid](const Heard& one) { return one.pid == pid; });
    return own;
}

std::string Announcements::describeHeard(pid_t pid) {
    std::ostringstream text;
    // heard() takes the mutex itself, so it must not be held here: std::mutex cannot be locked
    // twice by one thread. An entry reads like window:activate(0) frame "Settings"; in the result.
    for (const Heard& one : heard(pid)) {
        text << one.type << "(" << one.detail1 << ") " << one.role << " \"" << one.name << "\"; ";
    }
    return text.str();
}

std::string Announcements::describe(pid_t pid) {
    return atspiThread().call([&] {
        std::ostringstream text;
        for (const AccessibleRef& window : windowsOf(pid)) {
            gchar* role = atspi_accessible_get_role_name(window.get(), nullptr);
            text << (role != nullptr ? role : "?") << " \"" << nameOf(window.get()) << "\" with "
                 << atspi_accessible_get_child_count(window.get(), nullptr) << " children; ";
            g_free(role);
        }
        return text.str();
    });
}

// Takes over the event and frees it on each path, also when it has no source. Role, name and
// process are read before the lock is taken, so the mutex is not held during calls over the bus.
void Announcements::onEvent(AtspiEvent* event, void* data) {
    auto& self = *static_cast<Announcements*>(data);
    if (event->source != nullptr) {
        Heard heard;
        heard.pid = static_cast<pid_t>(atspi_accessible_get_process_id(event->source, nullptr));
        heard.type = event->type != nullptr ? event->type : "";
        heard.detail1 = event->detail1;
        gchar* role = atspi_accessible_get_role_name(event->source, nullptr);
        heard.role = role != nullptr ? role : "";
        g_free(role);
        heard.name = nameOf(event->source);
        const std::lock_guard lock(self.mutex_);
        // Needs its own reference, since freeing the event below gives up the one the event holds.
        self.sources_.push_back(retained(event->source));
        self.heard_.push_back(std::move(heard));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

std::vector<AccessibleRef> Announcements::windowsOf(pid_t pid) {
    // The references are copied under the lock and used after it is released, because the lookups
    // below ask other programs over the bus and onEvent needs the same mutex.
    std::vector<AccessibleRef> sources;
    {
        const std::lock_guard lock(mutex_);
        for (const AccessibleRef& source : sources_) {
            sources.push_back(retained(source.get()));
        }
    }
    std::vector<AccessibleRef> windows;
    for (const AccessibleRef& source : sources) {
        if (static_cast<pid_t>(atspi_accessible_get_process_id(source.get(), nullptr)) != pid) {
            continue;
        }
        AccessibleRef window = windowAround(source.get());
        // Many sources can sit in one window, so a window is added only if the same object is not
        // in the list yet. Windows therefore come in the order in which they were first heard of.
        const bool known = std::ranges::any_of(
            windows, [&](const AccessibleRef& other) { return other.get() == window.get(); });
        if (!known) {
            windows.push_back(std::move(window));
        }
    }
    return windows;
}

} // namespace murla::e2e
