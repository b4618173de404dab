/*
 * Checks how a focused selection's pasteboard types are obtained by making the target application
 * copy, from the innermost parts to the whole gate. A ready request leads to a snapshot, the Copy
 * command, a second look at the pasteboard, and a restore of its earlier shape; the result carries
 * type names and not content. The command itself activates the target, checks that it is in front
 * and only then posts the key events. Whatever goes wrong on the way, the caller gets the
 * plain-text options. Scripted structs count each step, so the tests can also show which steps
 * were not reached.
 */
#include "app/delivery/export/FocusedSelectionExportCopyCommandActivationBoundary.hpp"
#include "app/delivery/export/FocusedSelectionExportCopyCommandPipeline.hpp"
#include "app/delivery/export/FocusedSelectionExportLiveCaptureOptionsGateFactory.hpp"
#include "app/delivery/export/FocusedSelectionExportRunner.hpp"
#include "base/Uuid.hpp"
#include "platform/InMemoryPasteboard.hpp"
#include "platform/fake/FakeKeySynth.hpp"
#include "platform/fake/FakePasteboards.hpp"
#include "platform/fake/FakeWorkspace.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace murla;

namespace {

using Ids = std::vector<std::vector<std::string>>;
using Request = FocusedSelectionExportCopyCommandPipeline::Request;
using Outcome = FocusedSelectionExportCopyCommandActivationOutcome;
using SenderOutcome = FocusedSelectionExportCopyCommandSenderOutcome;
using SenderFailure = FocusedSelectionExportCopyCommandSenderFailureReason;
using Sequence = FocusedSelectionExportCopyCommandEventSequence;

constexpr auto kAuthorized = FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget;
constexpr auto kMetadataOnly = RichSelectionCapturePolicy::metadataOnly;

// A request that passes every readiness check. Tests start from it and spoil one field, so that a
// refusal has a single cause.
Request readyRequest() {
    return {.attemptFocusedSelectionExport = true,
            .authorization = kAuthorized,
            .richCapturePolicy = kMetadataOnly,
            .isAccessibilityTrusted = true,
            .targetState = {.hasTargetApp = true, .isTargetAppTerminated = false}};
}

// Makes one item with a representation for each type, all with the same non-empty data. The data
// matters: a restored item has none, so a test can tell an untouched item from a restored one.
PasteboardItem itemOf(std::vector<std::string> types, const std::string& data = "payload") {
    PasteboardItem item;
    for (auto& type : types) {
        item.representations.push_back({std::move(type), data});
    }
    return item;
}

// Reduces a pasteboard to its type names, item by item. It also fails the test if a representation
// holds data, so use it only on a pasteboard that has been restored.
Ids shapeOf(Pasteboard& pasteboard) {
    Ids out;
    for (const auto& item : pasteboard.items()) {
        auto& types = out.emplace_back();
        for (const auto& r : item.representations) {
            types.push_back(r.type);
            EXPECT_TRUE(r.data.empty()) << "a restore never writes content";
        }
    }
    return out;
}

// A pipeline over an in-memory pasteboard whose Copy command the test scripts.
struct ScriptedExport {
    // Shared, because the pipeline's adapter gets this pointer too, and the test has to see what
    // the pipeline left on the same pasteboard.
    std::shared_ptr<InMemoryPasteboard> pasteboard = std::make_shared<InMemoryPasteboard>();
    int sends = 0;
    std::function<bool(InMemoryPasteboard&)> onSend = [](InMemoryPasteboard&) { return true; };

    // The command captures this struct, so the struct must outlive the pipeline. onSend is looked
    // up at each send and may be replaced after the pipeline is made.
    FocusedSelectionExportCopyCommandPipeline pipeline() {
        return {.adapter = {pasteboard}, .sendCopyCommand = [this] {
                    ++sends;
                    return onSend(*pasteboard);
                }};
    }
};

TEST(FocusedSelectionExportCopyCommandPipeline, RefusesEveryUnreadyRequestWithoutSending) {
    ScriptedExport exporter;
    auto pipeline = exporter.pipeline();
    // The ready-made plain-text request is refused by the same rules, without a command.
    EXPECT_EQ(pipeline.resolve(Request::plainTextOnly()), SelectionCaptureOptions::plainTextOnly());

    // One entry for each readiness condition. A condition added to the request needs an entry
    // here, or nothing shows that it is enforced.
    std::vector<void (*)(Request&)> spoilers{
        [](Request& r) { r.attemptFocusedSelectionExport = false; },
        [](Request& r) {
            r.authorization = FocusedSelectionExportProbeAuthorization::notAuthorized;
        },
        [](Request& r) { r.richCapturePolicy = RichSelectionCapturePolicy::richPayloadRead; },
        [](Request& r) { r.isAccessibilityTrusted = false; },
        [](Request& r) { r.targetState.hasTargetApp = false; },
        [](Request& r) { r.targetState.isTargetAppTerminated = true; },
    };
    for (auto spoil : spoilers) {
        auto request = readyRequest();
        spoil(request);
        EXPECT_EQ(pipeline.resolve(request), SelectionCaptureOptions::plainTextOnly());
    }
    EXPECT_EQ(exporter.sends, 0);
    // The count is still at its starting value, so the pasteboard was not even cleared or
    // rewritten with the same items.
    EXPECT_EQ(exporter.pasteboard->changeCount(), 0) << "nothing touched the pasteboard";
}

TEST(FocusedSelectionExportCopyCommandPipeline,
     ACommandNotSentOrThrowingLeavesPlainTextAndNoRestore) {
    // A command that answers false and one that throws must end alike: plain-text options, and no
    // exception out of resolve().
    for (const bool throws : {false, true}) {
        ScriptedExport exporter;
        exporter.pasteboard->writeItems({itemOf({"text/plain"})});
        exporter.onSend = [throws](InMemoryPasteboard& p) -> bool {
            // Writing before failing makes a restore visible. If one ran, text/plain would be back
            // in place of text/html.
            p.writeItems({itemOf({"text/html"})}); // whatever happened, no restore follows
            if (throws) {
                throw std::runtime_error("post failed");
            }
            return false;
        };
        EXPECT_EQ(exporter.pipeline().resolve(readyRequest()),
                  SelectionCaptureOptions::plainTextOnly());
        EXPECT_EQ(exporter.sends, 1);
        EXPECT_EQ(exporter.pasteboard->items(), (std::vector{itemOf({"text/html"})}));
    }
}

TEST(FocusedSelectionExportCopyCommandPipeline, AnUnchangedPasteboardMeansNothingWasExported) {
    ScriptedExport exporter;
    exporter.pasteboard->writeItems({itemOf({"text/plain"})});
    // The command claims success but writes nothing. The unchanged pasteboard, and not the
    // command's answer, decides that nothing was exported.
    exporter.onSend = [](InMemoryPasteboard&) { return true; };
    EXPECT_EQ(exporter.pipeline().resolve(readyRequest()),
              SelectionCaptureOptions::plainTextOnly());
    // The item still has its payload. A restore would have put back the type with empty data, so
    // this comparison also shows that none ran.
    EXPECT_EQ(exporter.pasteboard->items(), (std::vector{itemOf({"text/plain"})}));
}

TEST(FocusedSelectionExportCopyCommandPipeline,
     AnExportGivesItsTypesAsMetadataAndPutsTheShapeBack) {
    // Two items with two types and one type. The grouping and order of the copied items must come
    // through unchanged.
    const Ids exported{{"text/plain;charset=utf-8", "text/html"}, {"image/png"}};
    const SelectionCaptureOptions expected{
        kMetadataOnly,
        {SelectionPasteboardFlavorSource::ItemTypeIdentifiers{
            exported, SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport}}};
    auto copy = [](InMemoryPasteboard& p) {
        p.writeItems({itemOf({"text/plain;charset=utf-8", "text/html"}), itemOf({"image/png"})});
        return true;
    };

    ScriptedExport fresh; // as the live path makes it: cleared, no items
    fresh.onSend = copy;
    EXPECT_EQ(fresh.pipeline().resolve(readyRequest()), expected);
    // The shape before the copy was empty, so putting it back removes the exported items.
    EXPECT_TRUE(fresh.pasteboard->items().empty());

    ScriptedExport used;
    // Untidy types show what a restore keeps. " text/rtf " comes back trimmed, the empty type is
    // dropped, and the second item, with nothing but blanks, disappears, which leaves the single
    // item {"text/rtf"}.
    used.pasteboard->writeItems({itemOf({" text/rtf ", ""}), itemOf({"  "})});
    used.onSend = copy;
    EXPECT_EQ(used.pipeline().resolve(readyRequest()), expected);
    EXPECT_EQ(shapeOf(*used.pasteboard), (Ids{{"text/rtf"}}));
}

// Drives the runner with counting callbacks in place of a pasteboard. The same runner is used for
// a denied and an authorised run, and the totals cover both.
TEST(FocusedSelectionExportRunner, ReportsRestorationAndStopsEarlyWhenNotAuthorised) {
    int snapshots = 0;
    int exports = 0;
    int restores = 0;
    std::int64_t count = 3;
    FocusedSelectionExportRunner runner{
        .snapshot =
            [&] {
                ++snapshots;
                // The first snapshot has one item and later ones two, so that the before and after
                // item counts in the result can be told apart.
                return FocusedSelectionExportPasteboardSnapshot{count,
                                                                Ids(snapshots == 1 ? 1 : 2, {"a"})};
            },
        .exportSelection = [&] { ++exports, count += 2; },
        .restore = [&] { ++restores; },
    };
    const auto denied =
        runner.run(FocusedSelectionExportProbeAuthorization::notAuthorized, kMetadataOnly);
    // A denied run still takes its first snapshot, but goes no further.
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(exports, 0);
    EXPECT_EQ(denied.restorationRequirement,
              FocusedSelectionExportClipboardRestorationRequirement::notRequired(
                  FocusedSelectionExportProbeDenialReason::explicitAuthorizationRequired));

    // Reset so that the next run's first snapshot again has one item. The change count needs no
    // reset, since the denied run exported nothing and left it at 3.
    snapshots = 0;
    int handled = 0;
    const auto result = runner.run(kAuthorized, kMetadataOnly,
                                   [&](const FocusedSelectionExportSessionResult&) { ++handled; });
    // Neither exports nor restores was reset, so a total of 1 also shows that the denied run did
    // not restore.
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(handled, 1);
    // The four numbers are the change count before and after, 3 and 5, then the item count before
    // and after, 1 and 2.
    EXPECT_EQ(result.restorationRequirement,
              FocusedSelectionExportClipboardRestorationRequirement::required({3, 5, 1, 2}));
}

// ---- The Copy command ---------------------------------------------------------------------------

struct ScriptedBoundary {
    int activations = 0;
    int frontmostChecks = 0;
    int sends = 0;
    std::function<bool()> activate = [] { return true; };
    bool frontmost = true;
    std::function<SenderOutcome()> send = [] { return SenderOutcome::sent(); };

    // Each step counts its call before giving the scripted answer, so a step that throws is
    // counted too. The lambdas refer to this struct, which must outlive the boundary and any
    // runner made from it.
    FocusedSelectionExportCopyCommandActivationBoundary boundary() {
        return {.activateTarget = [this] { return ++activations, activate(); },
                .isTargetFrontmost = [this] { return ++frontmostChecks, frontmost; },
                .sender = {[this] { return ++sends, send(); }}};
    }
};

TEST(FocusedSelectionExportCopyCommandActivationBoundary, EachStepMustSucceedBeforeTheNext) {
    using Reason = FocusedSelectionExportCopyCommandDenialReason;
    ScriptedBoundary denied;
    const auto terminated = FocusedSelectionExportCopyCommandPlan::make(
        kAuthorized, kMetadataOnly, true, {.hasTargetApp = true, .isTargetAppTerminated = true});
    EXPECT_EQ(denied.boundary().run(terminated), Outcome::denied(Reason::targetAppTerminated));
    // The plan was refused when it was made, so the boundary reports that reason without bringing
    // anything to the front.
    EXPECT_EQ(denied.activations, 0);

    ScriptedBoundary throwing;
    // An exception from the activation must not escape. run() turns it into activationFailed, and
    // the runner turns it into false.
    throwing.activate = []() -> bool { throw std::runtime_error("no such window"); };
    EXPECT_EQ(throwing.boundary().run(FocusedSelectionExportCopyCommandPlan::make(
                  kAuthorized, kMetadataOnly, true, {true, false})),
              Outcome::of(Outcome::Kind::activationFailed));
    EXPECT_FALSE(throwing.boundary().copyCommandRunner().sendCopyCommand());
    // Still zero after both calls above, so a failed activation ends the sequence before the
    // frontmost check.
    EXPECT_EQ(throwing.frontmostChecks, 0);

    ScriptedBoundary behind;
    behind.frontmost = false;
    EXPECT_FALSE(behind.boundary().copyCommandRunner().sendCopyCommand());
    // The activation claimed success, but its word is not enough: the target is checked again, and
    // its absence from the front stops the key event.
    EXPECT_EQ(behind.frontmostChecks, 1);
    EXPECT_EQ(behind.sends, 0) << "no key event for a target that is not in front";
}

// The runner has three answers: true for sent, false for a command that failed, and an exception
// for one that threw. The pipeline tests above show the last two ending in plain-text options.
TEST(FocusedSelectionExportCopyCommandActivationBoundary, TheRunnerMapsSenderOutcomes) {
    struct Case {
        std::function<SenderOutcome()> send;
        std::optional<bool> answer; // none: throws commandThrew
    };
    const std::vector<Case> cases{
        {[] { return SenderOutcome::sent(); }, true},
        {[] { return SenderOutcome::failed(SenderFailure::commandFailed); }, false},
        {[] { return SenderOutcome::failed(SenderFailure::commandThrew); }, std::nullopt},
        {[]() -> SenderOutcome { throw std::runtime_error("x"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedBoundary scripted;
        scripted.send = c.send;
        // The boundary is a temporary that is gone after this statement, while the runner is
        // called later. The runner must therefore keep what it needs itself and not point back
        // into the boundary.
        const auto runner = scripted.boundary().copyCommandRunner();
        if (c.answer) {
            EXPECT_EQ(runner.sendCopyCommand(), *c.answer);
        } else {
            EXPECT_THROW(runner.sendCopyCommand(),
                         FocusedSelectionExportCopyCommandActivationBoundaryError);
        }
    }
}

TEST(FocusedSelectionExportCopyCommandEventSender, PostsOnlyTheExactPairOncePerMake) {
    FakeKeySynth keys;
    const auto eventSender =
        FocusedSelectionExportCopyCommandCGEventAdapter::standard(keys).makeEventSender();
    using E = Sequence::Event;

    // Making the events permits one post. This has to come first, and the refusals below would
    // prove little without it.
    ASSERT_EQ(eventSender.makeCopyCommandEvents(), Sequence::copyShortcut());
    // The right events in the wrong order, and below it half of the pair, are refused. Neither
    // refusal uses up the permit, since the exact pair is still accepted afterwards.
    EXPECT_FALSE(eventSender.postCopyCommandEvents({{E::keyUp, E::keyDown}}));
    EXPECT_FALSE(eventSender.postCopyCommandEvents({{E::keyDown}}));
    EXPECT_TRUE(eventSender.postCopyCommandEvents(Sequence::copyShortcut()));
    EXPECT_FALSE(eventSender.postCopyCommandEvents(Sequence::copyShortcut()))
        << "one post per make";
    // The down and up events together are recorded as a single chord, so one entry means that one
    // of the four attempts got through.
    EXPECT_EQ(keys.posted(), (std::vector<KeyChord>{{virtual_key::c, KeyModifier::control}}));

    // sender() makes and posts in one go. It works although the permit above was spent, because it
    // makes the events anew.
    EXPECT_EQ(eventSender.sender().send(), SenderOutcome::sent());
    keys.failMaking(virtual_key::c);
    EXPECT_EQ(eventSender.sender().send(), SenderOutcome::failed(SenderFailure::commandFailed));
    // One chord came from the direct post and one from the first send(); the send whose events
    // could not be made added none.
    EXPECT_EQ(keys.posted().size(), 2U);

    const FocusedSelectionExportCopyCommandEventSender throwingPost{
        .makeCopyCommandEvents = [] { return Sequence::copyShortcut(); },
        .postCopyCommandEvents = [](const Sequence&) -> bool { throw std::runtime_error("x"); }};
    EXPECT_EQ(throwingPost.sender().send(), SenderOutcome::failed(SenderFailure::commandThrew));
    // The post would answer true, so the failure can only come from the sequence being compared
    // with the Copy shortcut before or despite the post.
    const FocusedSelectionExportCopyCommandEventSender wrongSequence{
        .makeCopyCommandEvents = [] { return Sequence{{E::keyDown}}; },
        .postCopyCommandEvents = [](const Sequence&) { return true; }};
    EXPECT_EQ(wrongSequence.sender().send(), SenderOutcome::failed(SenderFailure::commandFailed));
}

// ---- The gate over the desktop's ports
// -----------------------------------------------------------

struct GateDesktop {
    FakePasteboards pasteboards;
    FakeKeySynth keys;
    FakeWorkspace workspace;
    RunningApplication editor{42, "org.gnome.TextEditor", "Text Editor", std::nullopt};
    RunningApplication other{43, "org.kde.kate", "Kate", std::nullopt};

    GateDesktop() {
        workspace.addApplication(editor);
        workspace.addApplication(other);
        // Another application starts in front, so a resolution for the editor has to activate it
        // before the key event may go out.
        workspace.bringToFront(other.pid);
    }
    FocusedSelectionExportLiveCaptureOptionsGateFactory factory() {
        return FocusedSelectionExportLiveCaptureOptionsGateFactory::standard(
            {.pasteboards = pasteboards, .keys = keys, .workspace = workspace});
    }
};

// The request itself says that there is a running target. The refusal therefore comes from what
// the gate knows: no application in the first case, a terminated one in the second.
TEST(FocusedSelectionExportLiveCaptureOptionsGateFactory, NoLiveTargetMeansNothingIsMadeOrSent) {
    GateDesktop desktop;
    const auto factory = desktop.factory();
    EXPECT_EQ(factory.makeGate(std::nullopt).resolveReadyFocusedSelectionExport(readyRequest()),
              SelectionCaptureOptions::plainTextOnly());
    desktop.workspace.terminate(desktop.editor.pid);
    EXPECT_EQ(factory.makeGate(desktop.editor).resolveReadyFocusedSelectionExport(readyRequest()),
              SelectionCaptureOptions::plainTextOnly());
    // Neither case got as far as asking for a pasteboard or an activation. The checks on the
    // target must stay ahead of both.
    EXPECT_TRUE(desktop.pasteboards.namesAsked().empty());
    EXPECT_TRUE(desktop.workspace.activationRequests().empty());
}

TEST(FocusedSelectionExportLiveCaptureOptionsGateFactory,
     ALiveResolutionActivatesCopiesAndNeverTouchesTheClipboard) {
    GateDesktop desktop;
    desktop.pasteboards.general().setString("the user's clipboard");
    const auto before = desktop.pasteboards.general().changeCount();
    // The target's Copy writes the desktop clipboard, as real applications do here.
    desktop.keys.onPost(
        [&](const KeyChord&) { desktop.pasteboards.general().setString("copied"); });
    const auto gate = desktop.factory().makeGate(desktop.editor);

    EXPECT_EQ(gate.resolveReadyFocusedSelectionExport(readyRequest()),
              SelectionCaptureOptions::plainTextOnly());
    EXPECT_EQ(desktop.workspace.activationRequests(), (std::vector<pid_t>{desktop.editor.pid}));
    EXPECT_EQ(desktop.keys.posted(),
              (std::vector<KeyChord>{{virtual_key::c, KeyModifier::control}}));
    ASSERT_EQ(desktop.pasteboards.namesAsked().size(), 1U);
    const std::string name = desktop.pasteboards.namesAsked()[0];
    const std::string prefix = "murla.focused-selection-export.live.";
    ASSERT_EQ(name.substr(0, prefix.size()), prefix);
    // Parsing the suffix and printing it again must give the same text, so the name has to end in
    // a UUID in its canonical form and nothing more.
    EXPECT_EQ(Uuid::parse(name.substr(prefix.size()))->string(), name.substr(prefix.size()));

    // Each resolution has a pasteboard of its own; one that does not come to the front gets no
    // key event.
    desktop.workspace.setActivationTakesEffect(false);
    desktop.workspace.bringToFront(desktop.other.pid);
    EXPECT_EQ(gate.resolveReadyFocusedSelectionExport(readyRequest()),
              SelectionCaptureOptions::plainTextOnly());
    EXPECT_EQ(desktop.keys.posted().size(), 1U);
    // The second pasteboard was asked for although no key event followed, so it is made before the
    // frontmost check.
    ASSERT_EQ(desktop.pasteboards.namesAsked().size(), 2U);
    EXPECT_NE(desktop.pasteboards.namesAsked()[1], name);
    EXPECT_GT(desktop.pasteboards.general().changeCount(), before) << "only the target wrote it";
    // One write is the test's own setString and the other is the target's copy. A restore aimed at
    // the general pasteboard would make it three.
    EXPECT_EQ(desktop.pasteboards.general().writeCount(), 2) << "ours never did";
}

// The counterpart of the test above: here the copy lands on the pasteboard that the gate watches,
// so the types are reported.
TEST(FocusedSelectionExportLiveCaptureOptionsGateFactory,
     ACopyIntoThePrivatePasteboardIsInventoried) {
    GateDesktop desktop;
    auto factory = desktop.factory();
    std::shared_ptr<Pasteboard> made;
    // Wraps the usual maker to keep a pointer to the private pasteboard, which the test could not
    // otherwise reach to write to.
    factory.makePasteboard = [&] {
        made = FocusedSelectionExportLiveCaptureOptionsGateFactory::makeNamedPasteboard(
            desktop.pasteboards);
        return made;
    };
    // The handler uses made only when the key is posted. By then the gate has created the
    // pasteboard; if the command came first, the pointer would still be null.
    desktop.keys.onPost([&](const KeyChord&) { made->writeItems({itemOf({"text/html"})}); });
    const auto options =
        factory.makeGate(desktop.editor).resolveReadyFocusedSelectionExport(readyRequest());
    // The policy and the provenance together show that the options came from the export and are
    // not the plain-text ones.
    EXPECT_EQ(options.richCapturePolicy, kMetadataOnly);
    EXPECT_EQ(options.pasteboardFlavorSource.provenance(),
              SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport);
    EXPECT_TRUE(made->items().empty()) << "the fresh pasteboard's empty shape is put back";
}

} // namespace
