// The private desktop session itself: real GTK and Qt windows come up, take the focus and show
// their focused text field over the accessibility bus, which every desktop backend relies on.

#include "platform/linux/AtspiAccessibility.hpp"
#include "support/desktop/DesktopTarget.hpp"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

// Checks that a focused text field in a newly launched GTK or Qt window can be found from outside
// through AT-SPI. The test first makes sure the accessibility desktop answers, then launches a
// target per toolkit, focuses its entry and polls focusedFieldOf. That picks the application by
// process id and hands it to the recursive findFocusedEditable. The lookups run inside
// atspiThread().call, and only booleans and copied strings come back from it. Accessible drops one
// GObject reference when it goes, so whatever it holds must own a reference.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

// True only if every listed state is present; an object whose state set can't be read counts as
// having none of them.
bool hasStates(AtspiAccessible* object, std::initializer_list<AtspiStateType> states) {
    std::unique_ptr<AtspiStateSet, Unref> set(atspi_accessible_get_state_set(object));
    for (auto state : states) {
        if (!set || !atspi_state_set_contains(set.get(), state)) {
            return false;
        }
    }
    return true;
}

// Depth-first search for the focused editable element below `object`.
Accessible findFocusedEditable(AtspiAccessible* object, int depth) {
    if (hasStates(object, {ATSPI_STATE_FOCUSED, ATSPI_STATE_EDITABLE})) {
        // The caller's own handle to this object is released as the recursion unwinds, so the
        // result takes a reference of its own.
        return Accessible(static_cast<AtspiAccessible*>(g_object_ref(object)));
    }
    // The object itself is tested before the depth, so a depth of 12 covers the application and
    // twelve levels below it.
    if (depth == 0) {
        return nullptr;
    }
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    // A failed count is -1 and skips the loop. The cap bounds the work per element, so a field
    // past the 200th child is not found.
    for (gint i = 0; i < count && i < 200; ++i) {
        Accessible child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child) {
            continue;
        }
        if (auto found = findFocusedEditable(child.get(), depth - 1)) {
            return found;
        }
    }
    return nullptr;
}

struct Found {
    std::string toolkit;
    std::string role;
};

std::optional<Found> focusedFieldOf(pid_t pid) {
    Accessible desktop(atspi_get_desktop(0));
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app ||
            static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) != pid) {
            continue;
        }
        // libatspi caches what it has read; without this, repeated polls could keep seeing the
        // state from before the focus moved.
        atspi_accessible_clear_cache(app.get());
        if (auto field = findFocusedEditable(app.get(), 12)) {
            Found found;
            gchar* toolkit = atspi_accessible_get_toolkit_name(app.get(), nullptr);
            gchar* role = atspi_accessible_get_role_name(field.get(), nullptr);
            // A failed call gives null, which std::string must not be built from. The copies also
            // let both C strings be freed before returning.
            found.toolkit = toolkit != nullptr ? toolkit : "";
            found.role = role != nullptr ? role : "";
            g_free(toolkit);
            g_free(role);
            return found;
        }
    }
    return std::nullopt;
}

TEST(DesktopSession, GtkAndQtTargetsShowTheirFocusedFieldOverAccessibility) {
    requireTestDesktop();
    // libatspi is used from the one thread that owns the process's accessibility connection.
    const bool reachable = atspiThread().call([] {
        Accessible desktop(atspi_get_desktop(0));
        GError* error = nullptr;
        const bool answered =
            desktop && atspi_accessible_get_child_count(desktop.get(), &error) >= 0 && !error;
        g_clear_error(&error);
        return answered;
    });
    ASSERT_TRUE(reachable) << "the accessibility bus is not reachable";
    struct Case {
        DesktopTarget::Toolkit toolkit;
        const char* toolkitName;
    };
    for (const Case& c :
         {Case{DesktopTarget::Toolkit::gtk, "gtk"}, Case{DesktopTarget::Toolkit::qt, "Qt"}}) {
        SCOPED_TRACE(c.toolkitName);
        auto target = DesktopTarget::launch(c.toolkit, "Session smoke");
        target->focus("entry");
        std::optional<Found> found;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        const pid_t pid = target->pid();
        // The search comes before the clock check, so at least one lookup is made and `found`
        // keeps the result of the last one.
        while (!(found = atspiThread().call([pid] { return focusedFieldOf(pid); })) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(found) << "no focused editable field found";
        EXPECT_EQ(found->toolkit, c.toolkitName);
        EXPECT_EQ(found->role, "text");
    }
}

} // namespace
