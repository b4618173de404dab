// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/linux/X11Connection.hpp"

#include "support/desktop/DesktopTarget.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace murla;

namespace {

// Sets (or, given nothing, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(X11Connection, WithoutAnX11DisplayTheBackendsSayWhy) {
    struct Case {
        std::optional<std::string> wayland;
        DesktopUnavailableError::Case expected;
    };
    const ScopedEnv noDisplay("DISPLAY", std::nullopt);
    for (const Case& c : {Case{"wayland-0", DesktopUnavailableError::Case::waylandOnly},
                          Case{std::nullopt, DesktopUnavailableError::Case::noDisplay}}) {
        const ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        try {
            X11Connection::open();
            FAIL() << "a connection opened without a display";
        } catch (const DesktopUnavailableError& error) {
            EXPECT_EQ(error.errorCase(), c.expected);
            EXPECT_FALSE(error.userMessage().empty());
        }
    }
    const ScopedEnv unreachable("DISPLAY", ":999");
    EXPECT_THROW(X11Connection::open(), DesktopUnavailableError);
}

// Names interned together cost one round trip; the connection then answers them from what it
// knows, sending nothing, with the atoms the server gives anyone.
TEST(X11Connection, AtomsInternedTogetherAreAnsweredWithoutAskingAgain) {
    test::requireTestDesktop();
    const auto connection = X11Connection::open();
    const auto other = X11Connection::open();
    const std::vector<std::string> names{"CLIPBOARD", "UTF8_STRING", "MURLA_TEST_ATOM_ONE",
                                         "MURLA_TEST_ATOM_TWO", "CLIPBOARD"};
    connection->internAtoms(names);
    const unsigned long next = XNextRequest(connection->display());
    for (const std::string& name : names) {
        const Atom atom = connection->atom(name);
        EXPECT_NE(atom, static_cast<Atom>(None)) << name;
        EXPECT_EQ(atom, XInternAtom(other->display(), name.c_str(), True)) << name;
    }
    EXPECT_EQ(XNextRequest(connection->display()), next) << "an atom was asked for again";
}

} // namespace
