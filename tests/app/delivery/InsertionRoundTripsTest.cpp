// How many times one dictation insertion asks the desktop: every accessibility call is a round
// trip to the target application over the accessibility bus, and every workspace read an X
// round trip. The counts are pinned, so a change that asks more (or less) shows up here and is
// looked at on purpose.

#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/delivery/PasteController.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/FakeKeySynth.hpp"
#include "platform/fake/FakePasteboards.hpp"

#include "DeliveryFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::FakeDesktop;
using test::kEditorPid;

using Counts = std::map<std::string, int>;

// Passes every call on to the fake desktop and counts it by name.
class CountingAccessibility final : public Accessibility {
public:
    explicit CountingAccessibility(Accessibility& inner) : inner_(inner) {}

    // One entry per call name, made at the first call. The tests compare the whole map with an
    // expected one, so a name that is missing there stands for zero calls, and one unexpected call
    // fails the test just as a wrong number does.
    Counts counts;

    bool isTrusted(bool prompt) override { return count("isTrusted", inner_.isTrusted(prompt)); }
    std::optional<AccessibleElement> systemFocusedElement() override {
        return count("systemFocusedElement", inner_.systemFocusedElement());
    }
    std::optional<AccessibleElement> focusedElement(pid_t pid) override {
        return count("focusedElement", inner_.focusedElement(pid));
    }
    std::optional<pid_t> processId(const AccessibleElement& element) override {
        return count("processId", inner_.processId(element));
    }
    std::optional<AccessibleElement> window(const AccessibleElement& element) override {
        return count("window", inner_.window(element));
    }
    std::optional<AccessibleElement> focusedWindow(pid_t pid) override {
        return count("focusedWindow", inner_.focusedWindow(pid));
    }
    std::optional<std::string> stringAttribute(const AccessibleElement& element,
                                               std::string_view name) override {
        // The attribute name becomes part of the key, so reading AXTitle twice and AXRole once
        // gives two entries, 2 and 1, instead of one sum of 3. The view is turned into a string
        // first because the two cannot simply be added.
        return count("stringAttribute:" + std::string(name), inner_.stringAttribute(element, name));
    }
    std::optional<bool> booleanAttribute(const AccessibleElement& element,
                                         std::string_view name) override {
        return count("booleanAttribute:" + std::string(name),
                     inner_.booleanAttribute(element, name));
    }
    std::optional<UTF16TextRange> rangeAttribute(const AccessibleElement& element,
                                                 std::string_view name) override {
        return count("rangeAttribute:" + std::string(name), inner_.rangeAttribute(element, name));
    }
    std::optional<ScreenRect> frame(const AccessibleElement& element) override {
        return count("frame", inner_.frame(element));
    }
    std::vector<std::string> attributeNames(const AccessibleElement& element) override {
        return count("attributeNames", inner_.attributeNames(element));
    }
    std::vector<std::string>
    parameterizedAttributeNames(const AccessibleElement& element) override {
        return count("parameterizedAttributeNames", inner_.parameterizedAttributeNames(element));
    }
    bool isSettable(const AccessibleElement& element, std::string_view name) override {
        return count("isSettable:" + std::string(name), inner_.isSettable(element, name));
    }
    std::optional<std::string> stringForRange(const AccessibleElement& element,
                                              UTF16TextRange range) override {
        return count("stringForRange", inner_.stringForRange(element, range));
    }
    std::optional<ScreenRect> boundsForRange(const AccessibleElement& element,
                                             UTF16TextRange range) override {
        return count("boundsForRange", inner_.boundsForRange(element, range));
    }
    bool setSelectedRange(const AccessibleElement& element, UTF16TextRange range) override {
        return count("setSelectedRange", inner_.setSelectedRange(element, range));
    }
    bool setFocused(const AccessibleElement& element) override {
        return count("setFocused", inner_.setFocused(element));
    }
    bool setSelectedText(const AccessibleElement& element, std::string_view text) override {
        return count("setSelectedText", inner_.setSelectedText(element, text));
    }
    bool setApplicationFrontmost(pid_t pid) override {
        return count("setApplicationFrontmost", inner_.setApplicationFrontmost(pid));
    }
    std::optional<AccessibleSurface> surface(const AccessibleElement& element,
                                             SurfaceDepth depth) override {
        // The depth is split into two keys because the tests pin which one is asked for: the
        // direct write expects one application-depth read, and a window-depth read in its place
        // would fail.
        return count(depth == SurfaceDepth::application ? "surface:application" : "surface:window",
                     inner_.surface(element, depth));
    }

private:
    // The inner call is an argument here, so it has already run and its answer is in hand when the
    // counter goes up. The answer is passed back unchanged, an empty optional included: a call
    // that finds nothing still counts, as it still made the trip.
    template <class T> T count(const std::string& name, T answer) {
        ++counts[name];
        return answer;
    }

    Accessibility& inner_;
};

// The same for the workspace's reads and requests.
class CountingWorkspace final : public Workspace {
public:
    explicit CountingWorkspace(Workspace& inner) : inner_(inner) {}

    Counts counts;

    std::optional<RunningApplication> frontmostApplication() override {
        // Counted before forwarding, unlike the accessibility wrapper. The numbers come out the
        // same as long as the inner call returns normally.
        ++counts["frontmostApplication"];
        return inner_.frontmostApplication();
    }
    bool isTerminated(pid_t pid) override {
        ++counts["isTerminated"];
        return inner_.isTerminated(pid);
    }
    bool activate(pid_t pid) override {
        ++counts["activate"];
        return inner_.activate(pid);
    }
    // This getter and the ones below it, the signals included, are forwarded without counting.
    // They therefore never appear in a map, and no expected count says anything about how often
    // they are used.
    pid_t ownPid() const override { return inner_.ownPid(); }
    std::string ownApplicationId() const override { return inner_.ownApplicationId(); }
    std::uint64_t physicalMemoryBytes() const override { return inner_.physicalMemoryBytes(); }
    Signal<RunningApplication>& applicationActivated() override {
        return inner_.applicationActivated();
    }
    Signal<RunningApplication>& applicationTerminated() override {
        return inner_.applicationTerminated();
    }
    Signal<>& activeDesktopChanged() override { return inner_.activeDesktopChanged(); }
    Signal<>& screensDidSleep() override { return inner_.screensDidSleep(); }
    Signal<>& systemWillSleep() override { return inner_.systemWillSleep(); }
    Signal<>& sessionLocked() override { return inner_.sessionLocked(); }

private:
    Workspace& inner_;
};

// The editor's field with a caret after "hello ", in a titled window, the verified paste of the
// program over it, and virtual time.
class InsertionRoundTripsTest : public ::testing::Test {
protected:
    InsertionRoundTripsTest() {
        // The set-up talks to the fake desktop directly, not through the counting wrappers, so
        // building the window and the field's state leaves both maps empty when a test begins.
        const AccessibleElement window = desktop.accessibility.addElement("window", kEditorPid);
        desktop.state(window).strings["AXTitle"] = "notes.txt";
        desktop.state(desktop.field).window = window;
        desktop.state(desktop.field).selection = UTF16TextRange(6, 0);
    }

    // Hands out the counting wrappers, not the desktop's own objects. A capture made with the
    // desktop's objects would work just as well and leave the counts at zero.
    DeliveryPorts ports() { return {accessibility, workspace}; }

    // Draws the line between capture and insertion: whatever was counted before is dropped, and
    // the desktop itself is not touched. Both maps have to be cleared, since a test checks both.
    void forget() {
        accessibility.counts.clear();
        workspace.counts.clear();
    }

    void settle() {
        // The sum makes each pass run both executors; a logical "or" would skip the second
        // whenever the first had work. Work on one may queue work on the other, so the loop stops
        // at the first pass in which neither ran anything.
        while (blocking.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }

    // Runs a whole insertion to its end and returns its outcome. The paste step goes to the
    // fixture's controller, which sits on the same counting wrappers, so the counts cover the
    // insertion's own questions and the controller's together. The launcher window is reported as
    // not in front and nothing as hidden, which keeps that part out of the numbers.
    DictationInsertionOutcome insert(const DictationInsertionTarget& target, std::string text) {
        auto context = std::make_shared<DictationInsertionContext>(DictationInsertionContext{
            .accessibility = accessibility,
            .workspace = workspace,
            .blocking = blocking,
            .paste = [this](PasteRequest request) { return controller.paste(std::move(request)); },
            .launcherWindowIsKey = [] { return false; },
            .hideLauncherWindow = [] { return false; },
        });
        auto handle = spawn(main, target.insert(std::move(text), context));
        settle();
        // Time moves 1 ms at a time, with both executors drained after each step, so a timer is
        // met at its own moment. The limit of 5000 steps is 5 s of virtual time: an insertion that
        // hangs fails the expectation below instead of looping for ever.
        for (int step = 0; step < 5000 && !handle.isDone(); ++step) {
            main.advanceBy(1ms);
            settle();
        }
        EXPECT_TRUE(handle.isDone());
        return handle.result();
    }

    // The order of the members matters. The wrappers refer to objects inside the desktop, and the
    // controller is built from the wrappers, the clipboard, the keys and both executors, so it
    // comes last and is destroyed first.
    FakeDesktop desktop;
    CountingAccessibility accessibility{desktop.accessibility};
    CountingWorkspace workspace{desktop.workspace};
    FakePasteboard clipboard;
    FakeKeySynth keys;
    ManualExecutor main;
    ManualExecutor blocking;
    PasteController controller{{accessibility, workspace, clipboard, keys}, main, blocking};
};

// The capture at the Dictate press is read before the recording starts: its calls are part of
// the wait before "Recording...". Whether the field takes text is asked twice (is it a target,
// and by the sensitive-content guard): the accessibility backend keeps an element's states for
// the one visit a capture makes, so the second costs no round trip.
TEST_F(InsertionRoundTripsTest, OneCaptureAsksTheDesktopThisOften) {
    ASSERT_TRUE(DictationInsertionTarget::capture(ports(), desktop.editor));

    // Seventeen calls in all. No setter is in the list, so the comparison also demands that a
    // capture changes neither focus nor selection nor text in the target.
    EXPECT_EQ(accessibility.counts, (Counts{
                                        {"booleanAttribute:AXEditable", 2},
                                        {"focusedElement", 1},
                                        {"isTrusted", 1},
                                        {"processId", 1},
                                        {"rangeAttribute:AXSelectedTextRange", 1},
                                        {"stringAttribute:AXDescription", 1},
                                        {"stringAttribute:AXDocument", 2},
                                        {"stringAttribute:AXHelp", 1},
                                        {"stringAttribute:AXIdentifier", 1},
                                        {"stringAttribute:AXPlaceholderValue", 1},
                                        {"stringAttribute:AXRole", 1},
                                        {"stringAttribute:AXSubrole", 1},
                                        {"stringAttribute:AXTitle", 2},
                                        {"window", 1},
                                    }));
    // One question whether the target still runs. The front application is not asked for and
    // nothing is activated, as either would add an entry.
    EXPECT_EQ(workspace.counts, (Counts{{"isTerminated", 1}}));
}

TEST_F(InsertionRoundTripsTest, OneInsertionAsksTheDesktopThisOften) {
    const auto target = DictationInsertionTarget::capture(ports(), desktop.editor);
    ASSERT_TRUE(target);
    // The capture has to come first, because its calls would otherwise be added to those of the
    // insertion: isTrusted, for one, would read 8 instead of 7.
    forget();

    ASSERT_EQ(insert(*target, "there "), DictationInsertionOutcome::confirmed());
    // The field starts as "hello brave world" with the caret at 6, so "there " lands between
    // "hello " and "brave" and nothing is replaced.
    EXPECT_EQ(desktop.state(desktop.field).text, "hello there brave world");

    // Forty-one calls for one direct write. Each of the setters listed has a count of 1: the
    // target is raised once, the selection set once and the text written once, so a repeated write
    // would show here even if the field's final text looked right.
    EXPECT_EQ(accessibility.counts, (Counts{
                                        {"booleanAttribute:AXEditable", 1},
                                        {"isSettable:AXSelectedText", 1},
                                        {"isTrusted", 7},
                                        {"processId", 4},
                                        {"rangeAttribute:AXSelectedTextRange", 3},
                                        {"setApplicationFrontmost", 1},
                                        {"setSelectedRange", 1},
                                        {"setSelectedText", 1},
                                        {"stringAttribute:AXDescription", 1},
                                        {"stringAttribute:AXDocument", 2},
                                        {"stringAttribute:AXHelp", 1},
                                        {"stringAttribute:AXIdentifier", 1},
                                        {"stringAttribute:AXPlaceholderValue", 1},
                                        {"stringAttribute:AXRole", 1},
                                        {"stringAttribute:AXSelectedText", 2},
                                        {"stringAttribute:AXSubrole", 1},
                                        {"stringAttribute:AXTitle", 2},
                                        {"stringAttribute:AXValue", 2},
                                        {"stringForRange", 2},
                                        {"surface:application", 1},
                                        {"systemFocusedElement", 4},
                                        {"window", 1},
                                    }));
    // The check that the target still runs is made as often as isTrusted above, 7 times each. A
    // change that moves one of the two numbers without the other deserves a look at the order of
    // the checks.
    EXPECT_EQ(workspace.counts,
              (Counts{{"activate", 1}, {"frontmostApplication", 5}, {"isTerminated", 7}}));
}

// An application that takes no accessibility write gets the text by Ctrl+V: the clipboard is
// written and the keys sent in one step, after one set of checks, then the field is read back.
TEST_F(InsertionRoundTripsTest, OnePastedInsertionAsksTheDesktopThisOften) {
    desktop.editor.applicationId = "google-chrome";
    // The changed description is registered again so that the workspace reports the new id too.
    // Both steps come before the capture, which is given the editor as it stands at that moment.
    desktop.workspace.addApplication(desktop.editor);
    // Plays the target application: when keys arrive it inserts whatever plain text the clipboard
    // holds just then. If the keys went out before the clipboard was written, the user's field
    // would not get the new text and the outcome would not be confirmed.
    keys.onPost([this](const KeyChord&) {
        for (const auto& item : clipboard.items()) {
            for (const auto& representation : item.representations) {
                if (representation.type == kPlainTextType) {
                    // Goes to the desktop directly, past the counting wrapper, because this is the
                    // application's own paste. Through the wrapper it would appear as a
                    // setSelectedText made by the insertion.
                    desktop.accessibility.setSelectedText(desktop.field, representation.data);
                }
            }
        }
    });
    const auto target = DictationInsertionTarget::capture(ports(), desktop.editor);
    ASSERT_TRUE(target);
    forget();

    ASSERT_EQ(insert(*target, "there "), DictationInsertionOutcome::confirmed());
    EXPECT_EQ(desktop.state(desktop.field).text, "hello there brave world");

    // Sixty-five calls against forty-one for the direct write. setSelectedText, isSettable,
    // stringForRange and the surface read are all absent here, so the comparison also proves that
    // no accessibility write was tried before the paste. Most other reads appear twice as often or
    // nearly so.
    EXPECT_EQ(accessibility.counts, (Counts{
                                        {"booleanAttribute:AXEditable", 2},
                                        {"isTrusted", 13},
                                        {"processId", 8},
                                        {"rangeAttribute:AXSelectedTextRange", 5},
                                        {"setApplicationFrontmost", 1},
                                        {"setSelectedRange", 1},
                                        {"stringAttribute:AXDescription", 2},
                                        {"stringAttribute:AXDocument", 4},
                                        {"stringAttribute:AXHelp", 2},
                                        {"stringAttribute:AXIdentifier", 2},
                                        {"stringAttribute:AXPlaceholderValue", 2},
                                        {"stringAttribute:AXRole", 2},
                                        {"stringAttribute:AXSelectedText", 3},
                                        {"stringAttribute:AXSubrole", 2},
                                        {"stringAttribute:AXTitle", 4},
                                        {"stringAttribute:AXValue", 2},
                                        {"systemFocusedElement", 8},
                                        {"window", 2},
                                    }));
    // Again isTerminated goes with isTrusted, 13 times each. The front application is asked for 8
    // times instead of 5, while activation stays at a single request: the longer route adds checks
    // but does not raise the window again.
    EXPECT_EQ(workspace.counts,
              (Counts{{"activate", 1}, {"frontmostApplication", 8}, {"isTerminated", 13}}));
}

} // namespace
} // namespace murla
