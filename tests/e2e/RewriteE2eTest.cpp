// Writing actions in the real program: select text in another application's window, the Fix hot
// key, the review panel, Ctrl+Return, and the revision written back where the selection was.

#include "e2e/E2eCase.hpp"

#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>

namespace murla::e2e {
namespace {

using test::DesktopTarget;

const std::string kOriginal = "teh cat sat";

// True when a window of process `pid` is mapped on the screen.
bool hasMappedWindow(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    bool found = false;
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            unsigned char* pidData = nullptr;
            unsigned long pidCount = 0;
            if (XGetWindowProperty(display, windows[i], wmPid, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &pidCount, &after, &pidData) == Success &&
                pidData != nullptr) {
                if (pidCount == 1 &&
                    static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(pidData)) == pid) {
                    XWindowAttributes attributes;
                    found = XGetWindowAttributes(display, windows[i], &attributes) != 0 &&
                            attributes.map_state == IsViewable;
                }
                XFree(pidData);
            }
        }
        XFree(data);
    }
    XCloseDisplay(display);
    return found;
}

void tapWithControl(unsigned long keysym) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto send = [display](KeySym symbol, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down ? True : False,
                          CurrentTime);
        XSync(display, False);
    };
    send(XK_Control_L, true);
    send(keysym, true);
    send(keysym, false);
    send(XK_Control_L, false);
    XCloseDisplay(display);
}

class RewriteE2eTest : public E2eCase {
protected:
    void seedCloudRewrite() {
        seedLocalDictation();
        preferences().set("murla.onboarding.track", std::string("cloud"));
        preferences().set("murla.devUnsafeUserID", std::string("e2e-user"));
    }

    // Fix on the selection; waits for the one request and the review panel.
    void fixAndReview() {
        pressHotKey(XK_e);
        ASSERT_TRUE(eventually([&] { return !requests().empty(); }, 30s))
            << program_->standardError();
        ASSERT_TRUE(eventually([&] { return hasMappedWindow(program_->pid()); }, 30s))
            << "no review panel; the program said:\n"
            << program_->standardError();
    }
};

TEST_F(RewriteE2eTest, AFixIsReviewedAndAppliedIntoAGtkTextView) {
    seedCloudRewrite();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Rewrite target");
    target->setText(kOriginal, "view");
    target->focus("view");
    target->select(0, static_cast<int>(kOriginal.size()), "view");

    fixAndReview();

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/rewrite");
    EXPECT_TRUE(sent[0].authorization.starts_with("Bearer ")) << sent[0].authorization;
    EXPECT_NE(sent[0].body.find(kOriginal), std::string::npos) << sent[0].body;

    tapWithControl(XK_Return);
    EXPECT_TRUE(eventually([&] { return target->text("view") == revisedText_; }, 30s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program_->standardError();
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(RewriteE2eTest, TheTargetsUndoTakesAnAppliedFixBackInAQtTextEdit) {
    seedCloudRewrite();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Undo target");
    target->setText(kOriginal, "view");
    target->focus("view");
    target->select(0, static_cast<int>(kOriginal.size()), "view");

    fixAndReview();
    tapWithControl(XK_Return);
    ASSERT_TRUE(eventually([&] { return target->text("view") == revisedText_; }, 30s))
        << program_->standardError();

    // Insert and delete may be separate undo steps.
    for (int step = 0; step < 2 && target->text("view") != kOriginal; ++step) {
        tapWithControl(XK_z);
        eventually([&] { return target->text("view") == kOriginal; }, 2s);
    }
    EXPECT_EQ(target->text("view"), kOriginal);
}

TEST_F(RewriteE2eTest, APasswordFieldIsRefusedAndNothingIsSent) {
    seedCloudRewrite();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Password target");
    target->setText("hunter2", "password");
    target->focus("password");
    target->select(0, 7, "password");

    pressHotKey(XK_e);

    ASSERT_TRUE(program_->waitForLineWith(lifecycleEvent("rewrite", "blocked"), 30s))
        << program_->standardError();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(target->text("password"), "hunter2");
}

TEST_F(RewriteE2eTest, ATargetThatDiesUnderTheReviewEndsItWithoutTypingElsewhere) {
    seedCloudRewrite();
    startReady();
    auto bystander = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Bystander");
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Doomed target");
    target->setText(kOriginal, "view");
    target->focus("view");
    target->select(0, static_cast<int>(kOriginal.size()), "view");
    fixAndReview();

    ::kill(target->pid(), SIGSTOP);
    ::kill(target->pid(), SIGKILL);
    bystander->focus("view");
    tapWithControl(XK_Return);

    ASSERT_TRUE(program_->waitForLineWith(lifecycleEvent("apply", ""), 30s))
        << program_->standardError();
    EXPECT_TRUE(program_->running());
    EXPECT_EQ(bystander->text("view"), "");
    EXPECT_EQ(bystander->text("entry"), "");
}

} // namespace
} // namespace murla::e2e
