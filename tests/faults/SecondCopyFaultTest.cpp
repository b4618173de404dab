// A second copy of the real program started on the same folders as the first: it starts, says
// that its hot keys are taken, and leaves alone what the first copy is working on (the take it
// records, the queued cloud take it sends).

#include "e2e/E2eCase.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace murla::e2e {
namespace {

using test::DesktopTarget;
using test::eventually;

using SecondCopyFaultTest = E2eCase;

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

// Two copies started together both resume the queue at launch: whichever claims the take first
// sends it, the other leaves it alone.
TEST_F(SecondCopyFaultTest, AQueuedTakeIsUploadedOnceWithTwoCopiesRunning) {
    seedLocalDictation();
    preferences().set("murla.devUnsafeUserID", std::string("e2e-user"));
    const CloudVoiceOwnerScope owner = CloudVoiceOwnerScope::development("e2e-user");
    const PendingCloudVoiceJob staged = stageQueuedTake(owner);

    // Uploads wait at the stand-in until both copies have had their turn.
    UploadHold uploads(*this);
    const auto uploaded = [&] { return requestsTo("/v1/transcribe/upload").size(); };

    MurlaProcess& first = start();
    MurlaProcess second(MurlaProcess::Options{
        .root = root_.path(), .environment = foreignHosts_.environment(), .unset = {}});
    const auto leftAlone = [&](MurlaProcess& copy) {
        return copy
            .waitForLineWith({"[lifecycle]", staged.clientRequestID.substr(0, 8),
                              "is being processed by another copy"},
                             0s)
            .has_value();
    };
    EXPECT_TRUE(eventually(
        [&] {
            return uploaded() > 1 || (uploaded() == 1 && (leftAlone(first) || leftAlone(second)));
        },
        90s))
        << "the first copy said:\n"
        << first.standardError() << "\nthe second copy said:\n"
        << second.standardError();
    uploads.release();

    const auto completed = [&] {
        const auto jobs = pendingStore().load(owner, std::chrono::system_clock::now());
        return jobs.size() == 1 && jobs[0].stage == PendingCloudVoiceJobStage::completed;
    };
    ASSERT_TRUE(eventually(completed, 60s)) << first.standardError();
    EXPECT_EQ(uploaded(), 1u);
    const auto created = std::ranges::count_if(requests(), [](const ReceivedRequest& request) {
        return request.method == "POST" && request.path == "/v1/transcribe";
    });
    EXPECT_EQ(created, 1);
    // The copy that left the take alone looks again later and finds it done; quitting before
    // that would leave its retry asleep.
    MurlaProcess& leftIt = leftAlone(first) ? first : second;
    EXPECT_TRUE(leftIt.waitForLineWith({"[lifecycle]", "stage=recovery_started"}, 60s))
        << leftIt.standardError();
    EXPECT_EQ(second.terminate(), 0) << second.standardError();
    stopCleanly();
}

} // namespace
} // namespace murla::e2e
