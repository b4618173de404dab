// The real program with a cloud take left in its queue by an earlier run, against a server that
// holds the upload and then answers that it is busy: while the request is on its way a press of
// Dictate says that an earlier dictation is still being sent; once it has failed, the next press
// dictates during the back-off; and the take is sent once the server takes it.

#include "e2e/E2eCase.hpp"

#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <string>

namespace murla::e2e {
namespace {

using test::eventually;

using HangingCloudServerFaultTest = E2eCase;

TEST_F(HangingCloudServerFaultTest, NoPressEndsInSilenceWhileAnEarlierTakeIsSent) {
    seedLocalDictation();
    preferences().set("murla.devUnsafeUserID", std::string("e2e-user"));
    const CloudVoiceOwnerScope owner = CloudVoiceOwnerScope::development("e2e-user");
    (void)stageQueuedTake(owner);

    // The first upload waits at the stand-in until the case lets it go, then is refused.
    UploadHold upload(*this);
    uploadsToRefuse_ = 1;

    MurlaProcess& program = startReady();
    ASSERT_TRUE(eventually([&] { return !requestsTo("/v1/transcribe/upload").empty(); }, 60s))
        << program.standardError();

    pressHotKey(XK_d);
    EXPECT_TRUE(program.waitForLineWith(
        {"[lifecycle]", "local_dictation refused reason=earlier_dictation_sending"}, 20s))
        << program.standardError();

    // Refused with Retry-After: until its retry the press is the user's.
    upload.release();
    ASSERT_TRUE(program.waitForLineWith({"[lifecycle]", "stage=retry_scheduled"}, 20s))
        << program.standardError();
    const auto ended = dictateSpokenPhrase(program);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->find("outcome=failed"), std::string::npos) << *ended;

    const auto completed = [&] {
        const auto jobs = pendingStore().load(owner, std::chrono::system_clock::now());
        return jobs.size() == 1 && jobs[0].stage == PendingCloudVoiceJobStage::completed;
    };
    EXPECT_TRUE(eventually(completed, 60s)) << program.standardError();
    EXPECT_EQ(requestsTo("/v1/transcribe/upload").size(), 2u);
    stopCleanly();
}

} // namespace
} // namespace murla::e2e
