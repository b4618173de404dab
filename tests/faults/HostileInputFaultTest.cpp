// The real program given input meant to break it: an API answer nested far past what any reader
// takes. It stays up and says what happened.

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace murla::e2e {
namespace {

using test::DesktopTarget;
using test::eventually;

using HostileInputFaultTest = E2eCase;

// A Fix whose answer holds 200,000 arrays one inside the other where the revised text should be
// (400 KB, with the usual members after it): the Fix fails, and the program goes on.
TEST_F(HostileInputFaultTest, ADeeplyNestedRewriteAnswerFailsTheFixAndTheProgramGoesOn) {
    constexpr std::size_t kLevels = 200'000;
    rewriteAnswer_ = "{\"text\": " + std::string(kLevels, '[') + std::string(kLevels, ']') +
                     ", \"provider\": \"e2e\", \"model\": \"fixed\", \"usage\": {\"input_tokens\": "
                     "1, \"output_tokens\": 1}}";
    seedCloudWritingActions();
    MurlaProcess& program = startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Deep answer target");
    const std::string original = "teh cat sat on teh mat";
    target->setText(original, "view");
    target->focus("view");
    target->select(0, static_cast<int>(original.size()), "view");

    pressHotKey(XK_e);
    ASSERT_TRUE(eventually([&] { return !requestsTo("/v1/rewrite").empty(); }, 30s))
        << program.standardError();
    EXPECT_TRUE(program.waitForLineWith(
        {"[lifecycle]", "category=rewrite", "outcome=failed", "reason=decoding_failed"}, 30s))
        << program.standardError();
    ASSERT_TRUE(program.running()) << program.standardError();
    EXPECT_EQ(target->text("view"), original);

    // The next Fix, answered as usual, is shown for review.
    rewriteAnswer_.clear();
    target->focus("view");
    target->select(0, static_cast<int>(original.size()), "view");
    pressHotKey(XK_e);
    EXPECT_TRUE(eventually([&] { return requestsTo("/v1/rewrite").size() == 2; }, 30s))
        << program.standardError();
    EXPECT_TRUE(eventually([&] { return hasMappedWindow(program.pid()); }, 30s))
        << "no review panel; the program said:\n"
        << program.standardError();
    stopCleanly();
}

} // namespace
} // namespace murla::e2e
