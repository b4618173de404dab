/*
 * Checks what the user is told, and what leaves the application, when a finished dictation is
 * copied, pasted or dismissed. Each test builds the state with make(), replaces the services it
 * wants to watch with lambdas or fakes, triggers one action and calls settle() so that queued work
 * has run before the results are read. The status message is the main evidence; requests,
 * clipboard contents and stored jobs show that the message matches what happened. Services have to
 * be replaced after make(), because they live inside the state it creates.
 */
#include "StateFixture.hpp"

#include "platform/fake/FakeKeySynth.hpp"
#include "platform/fake/FakePasteboards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

class DictationResultActionsTest : public ::testing::Test, protected test::StateFixture {
protected:
    // The fixed id "job-1" matters to the dismissal test, whose last step acknowledges a result by
    // that id. Results that need another id or an owner overwrite the fields afterwards.
    static DictationResult dictation(const std::string& text) {
        DictationResult result;
        result.jobID = "job-1";
        result.resultText = text;
        return result;
    }

    // Returns the first plain-text representation in item order. An empty string can mean no item,
    // no plain-text representation or empty text, so a check for emptiness does not tell these
    // apart.
    static std::string clipboardText(Pasteboard& clipboard) {
        for (const PasteboardItem& item : clipboard.items()) {
            for (const PasteboardRepresentation& representation : item.representations) {
                if (representation.type == kPlainTextType) {
                    return representation.data;
                }
            }
        }
        return {};
    }
};

TEST_F(DictationResultActionsTest, CopyReportsOnlyAWriteTheClipboardTook) {
    make();
    FakePasteboard clipboard;
    // The clipboard is written off the main thread.
    clipboard.failBlockingCallsOn(&main);
    // The boolean from setString() is handed straight back, which is how the failing write further
    // down reaches the copy action.
    state->services.writeClipboardString = [&clipboard](const std::string& text) {
        return clipboard.setString(text);
    };

    state->copyDictationResult(dictation("  Meet at noon.\n"));
    settle();
    // The guard is lifted before the test itself reads the clipboard.
    clipboard.failBlockingCallsOn(nullptr);
    EXPECT_EQ(clipboardText(clipboard), "Meet at noon.");
    EXPECT_EQ(state->statusMessage.value(), "Dictation copied.");

    // A known message replaces "Dictation copied." first. Without it the status left by the
    // successful copy would still be showing, and a wrongly reported second copy could not be told
    // from silence.
    state->showStatus("Earlier message.");
    clipboard.setWritesFail(true);
    state->copyDictationResult(dictation("Another text."));
    settle();
    EXPECT_EQ(state->statusMessage.value(), "Earlier message.")
        << "a failed copy is not reported as copied";
    EXPECT_EQ(clipboardText(clipboard), "Meet at noon.");
}

TEST_F(DictationResultActionsTest, EveryPasteOutcomeHasItsStatusLine) {
    make();
    const RunningApplication editor{4242, "org.gnome.TextEditor", "Text Editor", std::nullopt};
    test::Internals::previousApp(*state) = editor;
    state->clipboardFallbackAllowedBundleIDs.set({"org.gnome.TextEditor"});
    std::vector<PasteRequest> requests;
    // The sender below captures this by reference, so the loop chooses the outcome of each paste
    // by assigning it beforehand.
    PasteOutcome next;
    // The popover holds the keyboard: it is hidden before anything is sent.
    int hides = 0;
    state->services.hideLauncherWindow = [&] {
        // Both counters are equal between pastes. For the first paste, hides is 0 and no request
        // exists here; hiding raises it to 1, the sender then sees 1 == 0 + 1 and stores the
        // request, which makes the counters equal again. A second hide, or a send before the hide,
        // breaks one of the two checks.
        EXPECT_EQ(hides, static_cast<int>(requests.size()));
        ++hides;
        return true;
    };
    state->services.dictationPasteSender = [&](PasteRequest request,
                                               std::function<void(PasteOutcome)> completion) {
        EXPECT_EQ(hides, static_cast<int>(requests.size()) + 1) << "sent with the popover open";
        requests.push_back(std::move(request));
        // The outcome is delivered before the sender returns, so the paste action has to cope with
        // a completion that runs inside its own call.
        completion(next);
    };
    struct Case {
        PasteOutcome outcome;
        const char* status;
    };
    const std::vector<Case> cases{
        {PasteOutcome::unverified(PasteShortcutVerificationFailure::conflicting),
         "Paste was sent, but Murla could not confirm the target text. Use the target app's Edit > "
         "Undo if needed."},
        {PasteOutcome::unavailable(SelectionApplyFailureReason::targetUnavailable),
         "Paste unavailable. Enable clipboard fallback in Privacy or use Copy."},
        {PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced),
         "Dictation inserted. Undo may be available in the target app."},
        {PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplacementIndeterminate),
         "Dictation may have been inserted. Murla did not paste it again."},
        {PasteOutcome::of(PasteOutcome::Kind::pasteShortcutSent),
         "Dictation insertion confirmed. Undo may be available in the target app."},
        {PasteOutcome::of(PasteOutcome::Kind::copiedFallback),
         "Dictation copied for manual paste."},
    };
    // One state serves all cases, so each paste also shows that the previous one left nothing
    // behind that blocks the next. The status texts differ from case to case, so a message left
    // over from the case before cannot pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        next = c.outcome;
        state->pasteDictationResult(dictation(" Hello there. "));
        settle();
        EXPECT_EQ(state->statusMessage.value(), c.status);
    }
    // Stops the test on a wrong count, since front() on an empty vector is undefined.
    ASSERT_EQ(requests.size(), cases.size());
    // Looking at one request is enough here: the cases differ in their outcome, which is not known
    // until the request has been handed over.
    const PasteRequest& sent = requests.front();
    EXPECT_EQ(sent.text, "Hello there.");
    EXPECT_EQ(sent.target, editor);
    EXPECT_TRUE(sent.allowCopyFallback) << "the application is on the allow list";
    // The editor shows no readable field here: the paste goes to its caret unconfirmed.
    EXPECT_FALSE(sent.selectionContext.has_value());
    EXPECT_FALSE(sent.requiresSelectionContext);
    EXPECT_FALSE(sent.cancellationToken);
    EXPECT_FALSE(sent.permittedActivationProcessIDs.has_value());
    EXPECT_TRUE(sent.reactivateWhileWaiting);
    EXPECT_FALSE(sent.validateImmediatelyBeforeMutation);
}

// The field the user left for the popover, read once it is back in front, is the paste's exact
// destination, so what is reported as inserted is what the paste read back there.
TEST_F(DictationResultActionsTest, PasteGoesToTheFieldOfThePreviousApplication) {
    make();
    const RunningApplication editor{4242, "org.example.Editor", "Editor", std::nullopt};
    workspace.addApplication(editor);
    test::Internals::previousApp(*state) = editor;
    auto field = accessibility.addElement("field", editor.pid);
    accessibility.state(field).text = "Note: ";
    // "Note: " is six UTF-16 units long, so location 6 with length 0 is a caret at the end of the
    // text. The destination read later has to carry exactly this range.
    accessibility.state(field).selection = UTF16TextRange(6, 0);
    accessibility.state(field).strings["AXRole"] = "AXTextArea";
    auto window = accessibility.addElement("window", editor.pid);
    accessibility.state(window).strings["AXTitle"] = "notes.txt";
    accessibility.state(field).window = window;
    accessibility.setApplicationFocus(editor.pid, field);
    std::vector<std::string> lifecycle;
    state->services.logLifecycle = [&lifecycle](const std::string& line) {
        lifecycle.push_back(line);
    };
    std::vector<PasteRequest> requests;
    state->services.dictationPasteSender = [&](PasteRequest request,
                                               std::function<void(PasteOutcome)> completion) {
        requests.push_back(std::move(request));
        completion(PasteOutcome::of(PasteOutcome::Kind::accessibilityValueReplaced));
    };

    state->pasteDictationResult(dictation("hello"));
    settle();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].selectionContext.has_value()) << "read before the window is in front";
    EXPECT_TRUE(requests[0].reactivateWhileWaiting);
    // The request carries a callback instead of a ready destination. This has to be a fatal check,
    // because calling an empty function would throw.
    ASSERT_TRUE(requests[0].destinationOnceInFront);
    // The replaced sender does not call the callback, so the test calls it here in the sender's
    // place.
    const auto destination = requests[0].destinationOnceInFront();
    ASSERT_TRUE(destination.has_value());
    EXPECT_EQ(destination->focusedElement, field);
    EXPECT_EQ(destination->selectedRange, UTF16TextRange(6, 0));
    EXPECT_EQ(destination->targetProcessID, editor.pid);
    EXPECT_EQ(destination->mode, SelectionApplyMode::exactDestination);
    EXPECT_EQ(state->statusMessage.value(),
              "Dictation inserted. Undo may be available in the target app.");
    // Comparing the whole vector proves that one paste logs exactly one line, and that the
    // dictated text "hello" is not part of it.
    EXPECT_EQ(lifecycle,
              std::vector<std::string>{"dictation_paste ended outcome=inserted reason=none"});

    // A window without a readable field: the paste goes to its caret, unconfirmed.
    accessibility.setApplicationFocus(editor.pid, std::nullopt);
    // The same callback from the first request now gives a different answer, so it reads the focus
    // at the time of the call and does not keep an earlier reading.
    EXPECT_FALSE(requests[0].destinationOnceInFront().has_value());
}

TEST_F(DictationResultActionsTest, PasteWithoutAPreviousApplicationSendsNoKeys) {
    make();
    FakePasteboard clipboard;
    FakeKeySynth keys;
    // Here the real controller runs over fakes, so the request, the outcome and the status are
    // tested together. The fakes are declared before it and are therefore destroyed after it.
    PasteController controller({accessibility, workspace, clipboard, keys}, main, blocking);
    state->services.installPasteSenders(controller);
    test::Internals::previousApp(*state).reset();

    state->pasteDictationResult(dictation("Draft reply."));
    settle();
    EXPECT_EQ(state->statusMessage.value(),
              "Paste unavailable. Enable clipboard fallback in Privacy or use Copy.");
    EXPECT_TRUE(clipboardText(clipboard).empty());

    // The general fallback setting is switched on this time, where the outcome test used the list
    // of allowed applications. With no previous application there is no bundle id that such a list
    // could match.
    state->clipboardFallbackEnabled.set(true);
    state->pasteDictationResult(dictation("Draft reply."));
    settle();
    EXPECT_EQ(state->statusMessage.value(), "Dictation copied for manual paste.");
    EXPECT_EQ(clipboardText(clipboard), "Draft reply.");
    // Checked once at the end, this covers both pastes: the refused one and the one that fell back
    // to the clipboard.
    EXPECT_TRUE(keys.posted().empty());
}

TEST_F(DictationResultActionsTest, DismissRemovesTheStoredJobOfTheCurrentAccountOnly) {
    using namespace std::chrono_literals;
    make();
    const CloudVoiceOwnerScope ada = CloudVoiceOwnerScope::development("dev-ada");
    // This id ties the stored job to the results built below, which carry it as
    // pendingClientRequestID.
    const std::string requestID = Uuid::random().lowercaseString();
    PendingCloudVoiceJob job;
    job.ownerScopeID = ada.id();
    job.clientRequestID = requestID;
    job.sessionID = Uuid::random();
    job.createdAt = clock.now();
    // The expiry lies a day after the fixture clock, and the loads below pass that same clock, so
    // a job that disappears was removed by the dismissal and not by age.
    job.expiresAt = clock.now() + 24h;
    job.apiBaseURL = "https://api.example.test";
    job.cloudJobID = Text("server-job");
    test::Internals::pendingCloudVoiceJobStore(*state)->upsert(PendingCloudVoiceJob::make(job), ada,
                                                               clock.now());
    auto durable = [&](const std::string& jobID, std::optional<std::string> owner) {
        DictationResult result = dictation("Text of " + jobID);
        result.jobID = jobID;
        result.ownerScopeID = std::move(owner);
        result.pendingClientRequestID = requestID;
        return result;
    };
    const DictationResult mine = durable("cloud-1", ada.id());
    const DictationResult unowned = durable("cloud-2", std::nullopt);
    state->pendingDictationResults.set({mine, unowned});
    state->lastDictationResult.set(mine);

    // Signed out: the result stays and the job too.
    state->acknowledgePendingDictationResult("cloud-1");
    settle();
    EXPECT_EQ(state->statusMessage.value(),
              "Sign in to the matching account before dismissing this recovered dictation.");
    EXPECT_EQ(state->pendingDictationResults.value().size(), 2U);
    EXPECT_EQ(test::Internals::pendingCloudVoiceJobStore(*state)->load(ada, clock.now()).size(),
              1U);

    // The development id gives the state the owner scope that the job was stored under, so the
    // same call that was refused above now goes through.
    state->devUnsafeUserID.set("dev-ada");
    state->acknowledgePendingDictationResult("cloud-1");
    settle();
    EXPECT_TRUE(test::Internals::pendingCloudVoiceJobStore(*state)->load(ada, clock.now()).empty());
    // The unowned result stays in the list although it carries the same request id, so results are
    // removed by job id.
    EXPECT_EQ(state->pendingDictationResults.value(), std::vector<DictationResult>{unowned});
    EXPECT_EQ(state->lastDictationResult.value(), unowned) << "the next durable result is shown";

    // There is no settle() before the checks, so dismissing a result without an owner has to take
    // effect within the call. With nothing left in the list, the shown result is cleared instead
    // of replaced.
    state->acknowledgePendingDictationResult("cloud-2");
    EXPECT_TRUE(state->pendingDictationResults.value().empty());
    EXPECT_FALSE(state->lastDictationResult.value().has_value());

    // A result that was never durable only leaves the card.
    state->lastDictationResult.set(dictation("Local words."));
    // An id that matches nothing must leave the card alone; "job-1", the id set by dictation(),
    // then clears it.
    state->acknowledgePendingDictationResult("other");
    EXPECT_TRUE(state->lastDictationResult.value().has_value());
    state->acknowledgePendingDictationResult("job-1");
    EXPECT_FALSE(state->lastDictationResult.value().has_value());
}

TEST_F(DictationResultActionsTest, RewriteProgressNamesTheRoute) {
    make();
    // The mode is the one thing that changes between the two checks, so it alone selects the
    // wording.
    state->activeMode.set(ProcessingMode::cloud);
    EXPECT_EQ(state->rewriteProgressMessage(), "Preparing cloud preview...");
    state->activeMode.set(ProcessingMode::local);
    EXPECT_EQ(state->rewriteProgressMessage(), "Preparing local model locally...")
        << "no model installed";
}

} // namespace
} // namespace murla
