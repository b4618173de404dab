// Cloud dictation in the real program: a take left in the encrypted queue by an interrupted
// dictation is picked up at launch, uploaded, turned into a cloud job and polled through the real
// transport against the stand-in API; its text is kept in the queue for Paste and Copy.

#include "e2e/E2eCase.hpp"

#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <algorithm>
#include <filesystem>

namespace murla::e2e {
namespace {

using test::eventually;

using CloudDictationE2eTest = E2eCase;

TEST_F(CloudDictationE2eTest, AQueuedTakeIsSentAfterARelaunchAndItsTextWaitsForPaste) {
    seedLocalDictation();
    preferences().set("murla.devUnsafeUserID", std::string("e2e-user"));
    const CloudVoiceOwnerScope owner = CloudVoiceOwnerScope::development("e2e-user");

    const PendingCloudVoiceJob staged = stageQueuedTake(owner);
    ASSERT_TRUE(staged.audioFileName);

    startReady();

    const auto completed = [&] {
        const auto jobs = pendingStore().load(owner, std::chrono::system_clock::now());
        return jobs.size() == 1 && jobs[0].stage == PendingCloudVoiceJobStage::completed;
    };
    ASSERT_TRUE(eventually(completed, 60s)) << program_->standardError();

    const auto jobs = pendingStore().load(owner, std::chrono::system_clock::now());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].clientRequestID, staged.clientRequestID);
    EXPECT_EQ(jobs[0].cloudJobID, Text("e2e-job-1"));
    ASSERT_TRUE(jobs[0].completedResult);
    EXPECT_EQ(jobs[0].completedResult->transcript, Text(cloudTranscript_));
    EXPECT_FALSE(jobs[0].audioFileName) << "the staged copy goes once the server has it";

    const auto uploads = requestsTo("/v1/transcribe/upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].authorization, "Bearer dev-unsafe:e2e-user");
    EXPECT_EQ(uploads[0].body, kQueuedTakeBytes);
    const auto created = std::ranges::count_if(requests(), [](const ReceivedRequest& request) {
        return request.method == "POST" && request.path == "/v1/transcribe";
    });
    EXPECT_EQ(created, 1);
    EXPECT_FALSE(requestsTo("/v1/transcribe/e2e-job-1").empty());

    stopCleanly();
}

} // namespace
} // namespace murla::e2e
