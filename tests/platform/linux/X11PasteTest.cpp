// Pasting into, and copying out of, real GTK and Qt windows: the clipboard and the synthesized
// keys together, the way the verified paste uses them.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/linux/X11Clipboard.hpp"
#include "platform/linux/X11KeySynth.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

const std::string kText = "naïve 😀 ✓";
// The bytes of `png` below, as the Qt target exchanges them.
const std::string kPngBase64 = "iVBORw0KGgoAAAANSUhEUiBmYWtlIGltYWdlIGJ5dGVz";

std::optional<std::string> plainText(const std::vector<PasteboardItem>& items) {
    for (const auto& item : items) {
        for (const auto& representation : item.representations) {
            if (representation.type == kPlainTextType) {
                return representation.data;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> dataOf(const std::vector<PasteboardItem>& items,
                                  const std::string& type) {
    for (const auto& item : items) {
        for (const auto& representation : item.representations) {
            if (representation.type == type) {
                return representation.data;
            }
        }
    }
    return std::nullopt;
}

class X11PasteTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }

    bool post(std::uint32_t key) {
        auto events = keys.makeChord({key, KeyModifier::control});
        return events && keys.post(*events);
    }

    X11Clipboard clipboard;
    X11KeySynth keys;
    TestKeyboard keyboard;
};

TEST_F(X11PasteTest, CtrlVInsertsTheTextExactlyWhileTheUsersModifiersAreStillDown) {
    struct Case {
        DesktopTarget::Toolkit toolkit;
        const char* widget;
    };
    for (const Case& c :
         {Case{DesktopTarget::Toolkit::gtk, "entry"}, Case{DesktopTarget::Toolkit::gtk, "view"},
          Case{DesktopTarget::Toolkit::qt, "entry"}}) {
        SCOPED_TRACE(std::string(c.toolkit == DesktopTarget::Toolkit::gtk ? "gtk " : "qt ") +
                     c.widget);
        auto target = DesktopTarget::launch(c.toolkit, "Paste target");
        target->focus(c.widget);
        ASSERT_TRUE(clipboard.setString(kText));
        // The hot key that started the action is still held.
        keyboard.press(XK_Shift_L);
        keyboard.press(XK_Super_L);
        ASSERT_TRUE(post(virtual_key::v));
        EXPECT_TRUE(eventually([&] { return target->text(c.widget) == kText; }))
            << "the target holds " << target->text(c.widget).size() << " bytes";
        keyboard.release(XK_Super_L);
        keyboard.release(XK_Shift_L);
    }
}

TEST_F(X11PasteTest, CtrlCCopiesTheSelectionAndMovesTheChangeCount) {
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Copy source");
    target->setText("copy this ✓");
    target->focus();
    target->select(0, 11);
    const auto before = clipboard.changeCount();
    ASSERT_TRUE(post(virtual_key::c));
    ASSERT_TRUE(eventually([&] { return clipboard.changeCount() != before; }));
    EXPECT_TRUE(eventually([&] { return plainText(clipboard.items()) == "copy this ✓"; }));
}

TEST_F(X11PasteTest, ThePreviousClipboardWithAllItsTypesComesBackAfterAPaste) {
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Restore target");
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR fake image bytes", 33);
    qt->request({{"cmd", "setClipboard"},
                 {"text", "previous ✓"},
                 {"png", "iVBORw0KGgoAAAANSUhEUiBmYWtlIGltYWdlIGJ5dGVz"}});
    std::vector<PasteboardItem> snapshot;
    ASSERT_TRUE(eventually([&] {
        snapshot = clipboard.items();
        return dataOf(snapshot, "image/png").has_value();
    }));
    EXPECT_EQ(dataOf(snapshot, "image/png"), png);
    EXPECT_EQ(plainText(snapshot), "previous ✓");

    ASSERT_TRUE(clipboard.setString(kText));
    qt->focus();
    ASSERT_TRUE(post(virtual_key::v));
    ASSERT_TRUE(eventually([&] { return qt->text() == kText; }));

    ASSERT_TRUE(clipboard.writeItems(snapshot));
    // Qt learns of the new owner asynchronously; until then it lists the formats it saw before.
    nlohmann::json seen;
    EXPECT_TRUE(eventually([&] {
        seen = qt->request({{"cmd", "clipboard"}});
        return seen.value("png", "") == kPngBase64;
    }));
    EXPECT_EQ(seen.at("text"), "previous ✓");
    const auto formats = seen.at("formats").get<std::vector<std::string>>();
    EXPECT_NE(std::find(formats.begin(), formats.end(), "image/png"), formats.end());
}

TEST_F(X11PasteTest, OneMebibyteGoesBothWaysInIncrements) {
    std::string big;
    while (big.size() < (1U << 20)) {
        big += "naïve 😀 ✓ 0123456789 ";
    }
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Large paste");

    ASSERT_TRUE(clipboard.setString(big));
    std::string seen;
    EXPECT_TRUE(eventually([&] {
        seen = qt->request({{"cmd", "clipboard"}}).value("text", "");
        return seen.size() == big.size();
    })) << "Qt read "
        << seen.size() << " bytes";
    EXPECT_TRUE(seen == big);

    const std::string back = big + "!";
    qt->request({{"cmd", "setClipboard"}, {"text", back}});
    std::optional<std::string> read;
    ASSERT_TRUE(eventually([&] {
        read = plainText(clipboard.items());
        return read && read->size() == back.size();
    }));
    EXPECT_TRUE(*read == back);
}

// Waits for the next event on `display` that `match` accepts.
bool nextEvent(Display* display, const std::function<bool(const XEvent&)>& match, XEvent& event) {
    return eventually([&] {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (match(event)) {
                return true;
            }
        }
        return false;
    });
}

TEST_F(X11PasteTest, ARequestorThatVanishesMidwayThroughAnIncrementalTransferDoesNotEndTheProcess) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // Larger than one request can carry, so the owner must hand it out in increments.
    const auto requestBytes = static_cast<std::size_t>(XMaxRequestSize(other)) * 4;
    const std::string big(3 * requestBytes, 'x');
    // Taking the selection with this much text can outlast the call's bound in a sanitizer
    // build; the clipboard's thread still completes it, which the change count shows.
    const auto before = clipboard.changeCount();
    (void)clipboard.setString(big);
    ASSERT_TRUE(eventually([&] { return clipboard.changeCount() != before; }, 30s));

    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(other, window, PropertyChangeMask);
    const Atom property = XInternAtom(other, "P", False);
    XConvertSelection(other, XInternAtom(other, "CLIPBOARD", False),
                      XInternAtom(other, "UTF8_STRING", False), property, window, CurrentTime);
    XFlush(other);
    XEvent event;
    ASSERT_TRUE(nextEvent(
        other, [](const XEvent& e) { return e.type == SelectionNotify; }, event));
    ASSERT_EQ(event.xselection.property, property);

    // Reading the announcement deletes it, which asks for the first chunk.
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    XGetWindowProperty(other, window, property, 0, 1, True, AnyPropertyType, &type, &format, &count,
                       &after, &value);
    XFree(value);
    ASSERT_EQ(type, XInternAtom(other, "INCR", False));
    const auto newValue = [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.atom == property &&
               e.xproperty.state == PropertyNewValue;
    };
    ASSERT_TRUE(nextEvent(other, newValue, event));
    XGetWindowProperty(other, window, property, 0, static_cast<long>(big.size()), True,
                       AnyPropertyType, &type, &format, &count, &after, &value);
    XFree(value);
    ASSERT_GT(count, 0U);
    ASSERT_LT(count, big.size());
    // The second chunk arrives; the requestor asks for the third and vanishes at once. The
    // server is held meanwhile, so the owner's write surely finds the window gone.
    ASSERT_TRUE(nextEvent(other, newValue, event));
    XGrabServer(other);
    XDeleteProperty(other, window, property);
    XDestroyWindow(other, window);
    XUngrabServer(other);
    XSync(other, False);
    XCloseDisplay(other);

    // The owner is still there and still answers, in full.
    const auto read = plainText(clipboard.items());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), big.size());
}

// A window that takes the keyboard focus and records the keys that reach it, with the server's
// time of each.
class KeyRecorder {
public:
    struct Key {
        KeySym keysym;
        bool down;
        Time time;
    };

    KeyRecorder() : display_(XOpenDisplay(nullptr)) {
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | ExposureMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~KeyRecorder() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    // Whether the window holds the keyboard focus, asked for until it does.
    bool focused() {
        return eventually([&] {
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSync(display_, False);
            Window holder = 0;
            int revert = 0;
            XGetInputFocus(display_, &holder, &revert);
            return holder == window_;
        });
    }

    // The keys that arrived so far.
    const std::vector<Key>& keys() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress || event.type == KeyRelease) {
                keys_.push_back(
                    Key{XLookupKeysym(&event.xkey, 0), event.type == KeyPress, event.xkey.time});
            }
        }
        return keys_;
    }

private:
    Display* display_;
    Window window_ = 0;
    std::vector<Key> keys_;
};

// A V that follows its Ctrl at once is no chord a person presses: QtWebEngine pastes such a
// Ctrl+V twice. The modifier is down a moment before the key.
TEST_F(X11PasteTest, TheKeyOfAChordGoesDownAMomentAfterItsModifier) {
    KeyRecorder recorder;
    ASSERT_TRUE(recorder.focused());
    ASSERT_TRUE(post(virtual_key::v));
    std::optional<KeyRecorder::Key> control;
    std::optional<KeyRecorder::Key> down;
    std::optional<KeyRecorder::Key> up;
    ASSERT_TRUE(eventually([&] {
        for (const auto& key : recorder.keys()) {
            if (key.keysym == XK_Control_L && key.down && !control) {
                control = key;
            } else if (key.keysym == XK_v && key.down && !down) {
                down = key;
            } else if (key.keysym == XK_v && !key.down && !up) {
                up = key;
            }
        }
        return control && down && up;
    })) << "the recorder saw "
        << recorder.keys().size() << " keys";
    // The server stamps each key in whole milliseconds as it reads the request, so a request
    // read a moment late narrows the gap it shows (29 ms for a 30 ms lead was seen); half the
    // lead still tells a modifier put down first from one sent with the key (0 to 3 ms).
    const auto lead = static_cast<Time>(X11KeySynth::kModifierLead.count());
    EXPECT_GE(down->time - control->time, lead / 2);
    EXPECT_GE(up->time, down->time);
}

} // namespace
