// A second copy of the real program started on the same folders while the first one records:
// it starts, says that its hot keys are taken, and the first copy's take is still inserted.

#include "e2e/E2eCase.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <filesystem>
#include <string>

namespace murla::e2e {
namespace {

using test::DesktopTarget;
using test::eventually;

class SecondCopyFaultTest : public E2eCase {};

TEST_F(SecondCopyFaultTest, ItsHotKeysAreTakenAndTheFirstCopysTakeIsStillInserted) {
    seedLocalDictation();
    MurlaProcess& first = startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Second copy target");
    target->setText("Note: ", "view");
    target->focus("view");
    target->select(6, 6, "view");

    pressHotKey(XK_d);
    ASSERT_TRUE(first.waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
        << first.standardError();

    // Its launch clean-up runs before its hot keys are registered.
    MurlaProcess second(MurlaProcess::Options{
        .root = root_.path(), .environment = foreignHosts_.environment(), .unset = {}});
    EXPECT_TRUE(
        second.waitForLineWith({kHotKeysReadyLine, "0 registered, 4 taken by another client"}, 60s))
        << second.standardError();
    ASSERT_TRUE(second.running()) << second.standardError();

    playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
    pressHotKey(XK_d);

    EXPECT_TRUE(eventually([&] { return target->text("view") == "Note: hello"; }, 60s))
        << "the field reads \"" << target->text("view") << "\"\nthe first copy said:\n"
        << first.standardError();
    EXPECT_EQ(second.terminate(), 0) << second.standardError();
}

} // namespace
} // namespace murla::e2e
