// The real program killed outright (SIGKILL, nothing to clean up) while it writes a revision back
// into another application's field: the field keeps the user's text or takes the whole revision,
// never a mix of the two, and the program starts again afterwards.

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

namespace murla::e2e {
namespace {

using test::DesktopTarget;
using test::eventually;

const std::string kOriginal = "teh cat sat on teh mat";

class KilledDuringApplyFaultTest : public E2eCase {};

TEST_F(KilledDuringApplyFaultTest, TheFieldKeepsTheOriginalOrTheRevisionNeverAMix) {
    seedCloudWritingActions();
    struct Moment {
        const char* name;
        // Returns once the moment to kill has come.
        std::function<void(DesktopTarget&)> awaited;
    };
    const std::vector<Moment> moments = {
        {"as Ctrl+Return is let go", [](DesktopTarget&) {}},
        {"once the field shows a change",
         [](DesktopTarget& target) {
             eventually([&] { return target.text("view") != kOriginal; }, 30s);
         }},
        {"once the apply is reported",
         [this](DesktopTarget&) {
             program_->waitForLineWith({"[lifecycle]", "category=apply"}, 30s);
         }},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        const std::size_t sentBefore = requests().size();
        MurlaProcess& program = startReady();
        auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Killed apply target");
        target->setText(kOriginal, "view");
        target->focus("view");
        target->select(0, static_cast<int>(kOriginal.size()), "view");

        pressHotKey(XK_e);
        ASSERT_TRUE(eventually([&] { return requests().size() > sentBefore; }, 30s))
            << program.standardError();
        ASSERT_TRUE(eventually([&] { return hasMappedWindow(program.pid()); }, 30s))
            << "no review panel; the program said:\n"
            << program.standardError();
        test::TestKeyboard().chord({XK_Control_L}, XK_Return);
        moment.awaited(*target);
        ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
        EXPECT_EQ(program.waitForExit(30s), 128 + SIGKILL) << program.standardError();

        // A write already on its way still lands; what the field settles on is whole.
        const auto whole = [&] {
            const std::string text = target->text("view");
            return text == kOriginal || text == revisedText_;
        };
        EXPECT_TRUE(eventually(whole, 10s))
            << "the field reads \"" << target->text("view") << "\"\nthe program said:\n"
            << program.standardError();
    }
    // After all that the program still starts and quits cleanly.
    startReady();
    stopCleanly();
}

} // namespace
} // namespace murla::e2e
