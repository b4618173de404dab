// The real program against applications nobody here wrote, installed from the distribution
// (scripts/bootstrap lab): hot keys held as a person holds them, a phrase played into the
// microphone, a rewrite reviewed and accepted, and the result read back from the application
// itself: its PRIMARY selection after the case's own select-all, Calc's cell as the saved sheet
// holds it after Return, a terminal's input as its program recorded it. What the accessibility
// tree shows (the program's own read-back) never passes a case on its own. Each case starts its
// application with a fresh profile and bounds its own time; an application that does not come up
// is a failure, never a skip.

// Before Xlib's headers (through the clipboard's), whose macros break Qt's.
#include <QBuffer>
#include <QImage>

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"
#include "lab/LabApplication.hpp"

#include "app/onboarding/MacOnboardingStep.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Clipboard.hpp"
#include "platform/linux/X11HotKeys.hpp"
#include "platform/linux/X11Workspace.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace murla::lab {
namespace {

namespace fs = std::filesystem;
using e2e::hasMappedWindow;
using test::eventually;
using namespace std::chrono_literals;

const std::string kOriginal = "teh cat sat on teh mat";

struct Target {
    const char* name;
    LabApplication::Launch (*launch)(const fs::path& folder, const std::string& text);
    // Ctrl+Z presses that take an accepted revision back: two where the application keeps the
    // insertion of the new text and the removal of the old as separate steps.
    int undoPresses;
    // A field of the local page, whose script shows its text in the window's title: what the
    // page holds is read there, without a key.
    bool page = false;
    // An editor whose Ctrl+A is its own Select All action, which leaves the PRIMARY selection
    // alone (featherpad): what it holds is read from its document, saved by Ctrl+S.
    bool saved = false;
    // GTK 4.8 gives the bounds of its whole text view for any range of it: the review panel
    // cannot be beside the selection (nor, wider than the window, on it); its place is not
    // checked.
    bool rangeBoundsAreTheView = false;
    // An editor whose select-all spans its editing host, not the paragraph holding the caret
    // (Thunderbird's body): the text to fix is selected over the accessibility bus in that
    // paragraph, as before the case read the application by its own select-all.
    bool selectAllSpansTheHost = false;
    // A presentation whose title box is edited (Impress, whose text box gives no PRIMARY
    // selection): what it holds is read from the presentation, saved by Ctrl+S.
    bool savedPresentation = false;
};

void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

// A small real PNG: the bytes of an image carry NULs and bytes above 0x7f.
std::string pngImage() {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(200, 30, 0, 128));
    image.setPixel(1, 1, qRgba(0, 0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string describe(const std::vector<PasteboardItem>& items) {
    std::ostringstream text;
    for (const PasteboardItem& item : items) {
        for (const PasteboardRepresentation& representation : item.representations) {
            text << representation.type << " (" << representation.data.size() << " bytes) ";
        }
        text << "; ";
    }
    return text.str();
}

class LabCase : public e2e::E2eCase {
protected:
    // Local dictation, and writing actions on the cloud route answered by the stand-in API.
    void startProgram() {
        seedLocalDictation();
        preferences().set("murla.actions.defaultModelExecutionPolicy", std::string("cloud"));
        preferences().set("murla.devUnsafeUserID", std::string("lab-user"));
        startReady();
    }

    // Starts the application on `text` and waits for its active window.
    bool launch(const Target& target, const std::string& text) {
        target_ = &target;
        application_ = std::make_unique<LabApplication>(target.launch(root_.path() / "lab", text));
        if (application_->pid() == 0) {
            ADD_FAILURE() << target.name << " could not be started: run scripts/bootstrap lab";
            return false;
        }
        const auto owner = application_->waitForActiveWindow(60s);
        if (!owner) {
            ADD_FAILURE() << target.name << " showed no active window within 60 s";
            return false;
        }
        owner_ = *owner;
        return true;
    }

    // Starts the application on `text`, waits for its focused field and puts the selection on
    // `selection` there.
    bool open(const Target& target, const std::string& text, UTF16TextRange selection) {
        return launch(target, text) && focusField(target, text) && select(target, selection);
    }

    // Waits for the application's focused field reading `text`.
    bool focusField(const Target& target, const std::string& text) {
        field_ = application_->waitForFocusedText(accessibility_, owner_, text, 60s);
        if (!field_) {
            const auto focused = accessibility_.focusedElement(owner_);
            ADD_FAILURE() << target.name << " showed no focused field reading \"" << text
                          << "\" within 60 s; its focused element reads \""
                          << (focused ? accessibility_.stringAttribute(*focused, ax::value)
                                            .value_or("<unreadable>")
                                      : "<none>")
                          << "\"";
            return false;
        }
        return true;
    }

    // The write's own answer is not what counts: GTK 4 answers a new selection with no reply,
    // and a selection moved with false, and takes both.
    bool select(const Target& target, UTF16TextRange selection) {
        accessibility_.setSelectedRange(*field_, selection);
        if (!eventually([&] { return accessibility_.selectedRange(*field_) == selection; })) {
            ADD_FAILURE() << target.name << " did not take the selection";
            return false;
        }
        return true;
    }

    // What the accessibility tree shows of the field: where to select, and what the program
    // found, never what passes a case.
    std::optional<std::string> text() { return accessibility_.stringAttribute(*field_, ax::value); }

    // The text the application holds in its focused field, read through the application: a
    // browser's page from the title its script sets, any other application from its PRIMARY
    // selection after a select-all by the case's keys (which leaves all of it selected).
    std::optional<std::string> heldText() {
        if (target_ != nullptr && target_->page) {
            const auto title = e2e::mappedWindowTitle(owner_);
            return title ? LabApplication::pageFieldText(*title) : std::nullopt;
        }
        if (target_ != nullptr && target_->saved) {
            return savedDocument(root_.path() / "lab" / "note.txt");
        }
        if (target_ != nullptr && target_->savedPresentation) {
            const auto saved = savedDocument(root_.path() / "lab" / "slides.fodp");
            return saved ? LabApplication::firstTitleOf(*saved) : std::nullopt;
        }
        return LabApplication::selectAllAndReadPrimary(20s);
    }
    // The document as the application saves it by Ctrl+S: once the file's time changes, or as
    // it is when there was nothing new to save (the time stays for a few seconds).
    static std::optional<std::string> savedDocument(const fs::path& document) {
        std::error_code error;
        const auto before = fs::last_write_time(document, error);
        withControl(XK_s);
        eventually(
            [&] {
                std::error_code now;
                return fs::last_write_time(document, now) != before;
            },
            3s);
        std::optional<std::string> text;
        eventually(
            [&] {
                std::ifstream file(document, std::ios::binary);
                if (!file) {
                    return false;
                }
                text = std::string(std::istreambuf_iterator<char>(file), {});
                // An editor may end the file with a line break of its own when it saves.
                if (text->ends_with('\n')) {
                    text->pop_back();
                }
                return true;
            },
            10s);
        return text;
    }
    // Waits, bounded, until the application holds `expected`; false with what it held last.
    bool holds(const std::string& expected, std::optional<std::string>& last,
               std::chrono::seconds timeout = 30s) {
        return eventually(
            [&] {
                last = heldText();
                return last == expected;
            },
            timeout);
    }

    // Super+Shift+`key`, held.
    void hotKey(KeySym key) { test::TestKeyboard().chord({XK_Super_L, XK_Shift_L}, key); }
    static void withControl(KeySym key) { test::TestKeyboard().chord({XK_Control_L}, key); }

    static void tap(KeySym key) { test::TestKeyboard().chord({}, key); }

    // The application's focused element once it is another than `before` and reads `text`
    // (anything, when there is no `text`).
    std::optional<AccessibleElement> focusMovesTo(const std::optional<std::string>& text,
                                                  const std::optional<AccessibleElement>& before) {
        std::optional<AccessibleElement> now;
        const bool moved = eventually(
            [&] {
                now = accessibility_.focusedElement(owner_);
                return now && now != before &&
                       (!text || accessibility_.stringAttribute(*now, ax::value) == text);
            },
            60s);
        if (!moved) {
            ADD_FAILURE() << "no other focused element reading \"" << text.value_or("<anything>")
                          << "\" within 60 s; the focused one is " << describeFocus();
            return std::nullopt;
        }
        return now;
    }

    // F2 on Calc's selected cell: the cell editor takes the focus, reading `text`. A key that
    // arrives while the sheet still loads is lost, so it is pressed again.
    bool openCellEditor(const std::string& text) {
        const auto before = accessibility_.focusedElement(owner_);
        for (int press = 0; press < 3; ++press) {
            tap(XK_F2);
            const bool opened = eventually(
                [&] {
                    field_ = accessibility_.focusedElement(owner_);
                    return field_ && field_ != before &&
                           accessibility_.stringAttribute(*field_, ax::value) == text;
                },
                20s);
            if (opened) {
                return true;
            }
        }
        ADD_FAILURE() << "no cell editor reading \"" << text
                      << "\" after three F2; the focused element is " << describeFocus();
        return false;
    }

    // Impress opens on its slide with nothing selected: Tab selects the title box and F2 starts
    // editing it, its paragraph then holding the focus and reading `text`. Keys that arrive
    // while the slide still loads are lost, so they are pressed again.
    bool editTitle(const std::string& text) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            tap(XK_Tab);
            tap(XK_F2);
            field_ = application_->waitForFocusedText(accessibility_, owner_, text, 20s);
            if (field_) {
                return true;
            }
            tap(XK_Escape);
            tap(XK_Escape);
        }
        ADD_FAILURE() << "no title box being edited, reading \"" << text
                      << "\", after three Tab and F2; the focused element is " << describeFocus();
        return false;
    }

    // The field's selection as a failure message shows it.
    std::string describeSelection() {
        const auto range = accessibility_.selectedRange(*field_);
        return range ? std::to_string(range->location) + "+" + std::to_string(range->length)
                     : "<unreadable>";
    }

    // The application's focused element as a failure message shows it.
    std::string describeFocus() {
        const auto focused = accessibility_.focusedElement(owner_);
        if (!focused) {
            return "<none>";
        }
        const auto read = [&](std::string_view name) {
            return accessibility_.stringAttribute(*focused, name).value_or("<unreadable>");
        };
        return read(ax::role) + " \"" + read(ax::title) + "\" reading \"" + read(ax::value) + "\"";
    }

    // Dictate, speak, Dictate again.
    void dictate() {
        hotKey(XK_d);
        ASSERT_TRUE(program_->waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
            << program_->standardError();
        e2e::playIntoMicrophone(
            e2e::speakPhrase(root_.path(), "Hello there, this is a dictation test."));
        hotKey(XK_d);
    }

    // What the user copied before: a text and an image, offered by another client.
    void fillClipboard() {
        clipboardOwner_.writeItems({PasteboardItem{
            {{std::string(kPlainTextType), "the user's own words"}, {"image/png", pngImage()}}}});
        clipboardBefore_ = clipboardReader_.items();
        ASSERT_EQ(clipboardBefore_.size(), 1u) << describe(clipboardBefore_);
    }
    // Every type byte for byte as the user left it, waited for past the restore delay.
    void expectClipboardIsBack() {
        EXPECT_TRUE(eventually([&] { return clipboardReader_.items() == clipboardBefore_; }, 30s))
            << "before: " << describe(clipboardBefore_)
            << "\nnow: " << describe(clipboardReader_.items());
    }

    // Ctrl+Z until the application holds `original` again, each press waited on, at most
    // `presses`; the presses it took. A read the application did not answer in time (a busy
    // machine) tells nothing: only a text read whole counts, before the press and as its change.
    std::optional<int> undoRestores(const std::string& original, int presses) {
        auto held = heldText();
        for (int press = 1; press <= presses; ++press) {
            if (!held && !eventually([&] { return (held = heldText()).has_value(); }, 10s)) {
                return std::nullopt;
            }
            const auto before = held;
            withControl(XK_z);
            if (!eventually(
                    [&] {
                        held = heldText();
                        return held && held != before;
                    },
                    10s)) {
                return std::nullopt;
            }
            if (held == original) {
                return press;
            }
        }
        return std::nullopt;
    }

    // The program's one managed window: the review panel.
    std::optional<e2e::ProcessWindow> reviewPanel() {
        std::optional<e2e::ProcessWindow> panel;
        for (const auto& window : e2e::windowsOf(program_->pid())) {
            if (window.viewable && !window.overrideRedirect && !window.embedded) {
                panel = window;
            }
        }
        return panel;
    }

    // The review panel is beside `selection`: above or below it, near enough to read both
    // together, covering none of it.
    void expectPanelBeside(const ScreenRect& selection) {
        const auto panel = reviewPanel();
        ASSERT_TRUE(panel) << "no review panel";
        const double panelTop = panel->y;
        const double panelBottom = panel->y + panel->height;
        const double gap = panelBottom <= selection.y ? selection.y - panelBottom
                                                      : panelTop - (selection.y + selection.height);
        EXPECT_TRUE(gap >= 0 && gap <= 80)
            << "panel at " << panel->x << "," << panel->y << " " << panel->width << "x"
            << panel->height << ", selection at " << selection.x << "," << selection.y << " "
            << selection.width << "x" << selection.height;
    }

    // The review panel lies on `window`.
    void expectPanelOn(const ScreenRect& window) {
        const auto panel = reviewPanel();
        ASSERT_TRUE(panel) << "no review panel";
        EXPECT_TRUE(panel->x >= window.x && panel->y >= window.y &&
                    panel->x + panel->width <= window.x + window.width &&
                    panel->y + panel->height <= window.y + window.height)
            << "panel at " << panel->x << "," << panel->y << " " << panel->width << "x"
            << panel->height << ", window at " << window.x << "," << window.y << " " << window.width
            << "x" << window.height;
    }

    // Where the review panel of a Fix of `range` in the focused field belongs: beside the
    // selection; beside the field where the application gives the selection no place on screen;
    // on the application's window where the field has none either (Firefox's textarea, once
    // written to). The first rectangle is the one to be beside, else the second the one to lie on.
    std::pair<std::optional<ScreenRect>, std::optional<ScreenRect>>
    panelPlace(UTF16TextRange range) {
        const auto placed = [](const std::optional<ScreenRect>& rect) {
            return rect && rect->width > 0 && rect->height > 0 ? rect : std::nullopt;
        };
        const bool rangesPlaced = target_ == nullptr || !target_->rangeBoundsAreTheView;
        if (auto selection = rangesPlaced ? placed(accessibility_.boundsForRange(*field_, range))
                                          : std::nullopt) {
            return {selection, std::nullopt};
        }
        if (auto frame = rangesPlaced ? placed(accessibility_.frame(*field_)) : std::nullopt) {
            return {frame, std::nullopt};
        }
        if (!rangesPlaced) {
            return {std::nullopt, std::nullopt};
        }
        const auto window = accessibility_.focusedWindow(owner_);
        return {std::nullopt, window ? placed(accessibility_.frame(*window)) : std::nullopt};
    }

    // A dictation at the caret of the focused field: the program says it inserted the spoken
    // words (written and read back), the application holds `expected` after, the words in it
    // once, and the user's clipboard is back. The application is read only once the program is
    // done: the case's select-all would move the caret the dictation goes to.
    void dictationLands(const std::string& expected) {
        fillClipboard();
        const auto from = program_->lineCount();

        dictate();

        EXPECT_TRUE(program_->waitForLineFrom(
            from, {"[lifecycle]", "local_dictation ended outcome=inserted reason=none"}, 60s))
            << program_->standardError();
        std::optional<std::string> now;
        EXPECT_TRUE(holds(expected, now))
            << "the application holds \"" << now.value_or("<unreadable>") << "\"\n"
            << program_->standardError();
        // The clipboard is given back once a paste could no longer be pending: nothing arrives
        // twice.
        expectClipboardIsBack();
        EXPECT_EQ(heldText(), expected);
    }

    // A Fix of the focused field's selected text, which is all of it: the review panel where
    // panelPlace says, Ctrl+Return writing the revision in place, the user's clipboard back,
    // and the application's own Ctrl+Z bringing the original back in exactly `undoPresses`; the
    // program says the panel was shown and the revision inserted (written and read back).
    void fixIsAcceptedAndUndone(int undoPresses) {
        const auto original = text();
        ASSERT_TRUE(original);
        std::size_t from = 0;
        ASSERT_NO_FATAL_FAILURE(fixIsShown(*original, from));
        acceptFix(from);
        std::optional<std::string> now;
        EXPECT_TRUE(holds(revisedText_, now))
            << "the application holds \"" << now.value_or("<unreadable>") << "\"\n"
            << program_->standardError();
        const auto presses = undoRestores(*original, undoPresses);
        EXPECT_EQ(presses, undoPresses) << "after Ctrl+Z the application holds \""
                                        << heldText().value_or("<unreadable>") << "\"";
    }

    // Fix on the focused field's selection, all of `original`: the request carries it, the
    // review panel shows where panelPlace says, nothing is written yet; `from` is the program's
    // line count before the press.
    void fixIsShown(const std::string& original, std::size_t& from) {
        const std::optional<std::string> shown = original;
        const auto whole = UTF16TextRange(0, static_cast<std::int64_t>(original.size()));
        const auto [beside, on] = panelPlace(whole);
        fillClipboard();
        const auto sent = requests().size();
        from = program_->lineCount();

        hotKey(XK_e);
        ASSERT_TRUE(eventually([&] { return requests().size() > sent; }, 30s))
            << "no request; the field's selection is now " << describeSelection() << "\n"
            << program_->standardError();
        EXPECT_NE(requests()[sent].body.find(original), std::string::npos) << requests()[sent].body;
        ASSERT_TRUE(eventually([&] { return hasMappedWindow(program_->pid()); }, 30s))
            << "no review panel; the program said:\n"
            << program_->standardError();
        EXPECT_TRUE(program_->waitForLineFrom(
            from, {"[lifecycle]", "rewrite ended outcome=shown reason=none"}, 30s))
            << program_->standardError();
        // GTK 4.8 places no range of its text view (see Target): where the panel goes there is
        // not checked.
        EXPECT_TRUE(beside || on || (target_ != nullptr && target_->rangeBoundsAreTheView))
            << "neither the selection, the field nor its window has a place on screen";
        if (beside) {
            expectPanelBeside(*beside);
        } else if (on) {
            expectPanelOn(*on);
        }
        // The panel has the keys while it shows: the field is read as the program reads it.
        EXPECT_EQ(text(), shown) << "written before Accept";
    }

    // Ctrl+Return on the review panel: the program says the revision was inserted (written and
    // read back), the panel goes, and the user's clipboard is back.
    void acceptFix(std::size_t from) {
        withControl(XK_Return);

        EXPECT_TRUE(program_->waitForLineFrom(
            from, {"[lifecycle]", "category=apply", "outcome=success"}, 30s))
            << program_->standardError();
        EXPECT_TRUE(program_->waitForLineFrom(
            from, {"[lifecycle]", "apply ended outcome=inserted reason=none"}, 30s))
            << program_->standardError();
        EXPECT_TRUE(eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s))
            << "the panel stayed";
        expectClipboardIsBack();
    }

    // In the focused field: a dictation at its start, after which it reads `dictated`, then a
    // Fix of all its text, accepted and undone in `target`'s undo presses.
    void dictationThenFix(const Target& target, const std::string& dictated = "hello world") {
        ASSERT_TRUE(select(target, UTF16TextRange(0, 0)));
        dictationLands(dictated);
        const auto now = text();
        ASSERT_TRUE(now);
        // Where the application was read by its own select-all, the whole text is already
        // selected, as a person selects it; else it is selected over the accessibility bus.
        const UTF16TextRange whole(0, static_cast<std::int64_t>(now->size()));
        if (target.page || target.selectAllSpansTheHost ||
            !eventually([&] { return accessibility_.selectedRange(*field_) == whole; }, 5s)) {
            ASSERT_TRUE(select(target, whole));
        }
        fixIsAcceptedAndUndone(target.undoPresses);
    }

    // A dictation where no field takes text: kept in Murla for Paste and Copy for `reason`,
    // and the user's clipboard is back.
    void dictationIsKept(const std::string& reason) {
        fillClipboard();
        const auto from = program_->lineCount();

        dictate();

        EXPECT_TRUE(program_->waitForLineFrom(
            from, {"[lifecycle]", "local_dictation ended outcome=held_for_paste reason=" + reason},
            60s))
            << program_->standardError();
        expectClipboardIsBack();
    }

    // A Fix where nothing can be revised in place ends, and says how: the lifecycle line names
    // one of the `endings` ("outcome=… reason=…"); no request is sent.
    void fixEnds(const std::vector<std::string>& endings) {
        fillClipboard();
        const auto sent = requests().size();
        const auto from = program_->lineCount();

        hotKey(XK_e);

        ASSERT_TRUE(program_->waitForLineFrom(from, {"[lifecycle]", "rewrite ended "}, 30s))
            << program_->standardError();
        const auto lines = program_->lines();
        const auto ended = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                        lines.end(), [](const std::string& line) {
                                            return line.find("rewrite ended ") != std::string::npos;
                                        });
        ASSERT_NE(ended, lines.end());
        EXPECT_TRUE(std::any_of(endings.begin(), endings.end(), [&](const std::string& ending) {
            return ended->find("rewrite ended " + ending) != std::string::npos;
        })) << *ended;
        EXPECT_EQ(requests().size(), sent);
        expectClipboardIsBack();
    }

    AtspiAccessibility accessibility_{[]() -> std::optional<pid_t> { return std::nullopt; }};
    std::unique_ptr<LabApplication> application_;
    const Target* target_ = nullptr;
    pid_t owner_ = 0;
    std::optional<AccessibleElement> field_;
    X11Clipboard clipboardOwner_;
    X11Clipboard clipboardReader_;
    std::vector<PasteboardItem> clipboardBefore_;
};

const Target kGedit{"gedit", &LabApplication::gedit, 2};
const Target kMousepad{"mousepad", &LabApplication::mousepad, 2};
const Target kFeatherpad{"featherpad", &LabApplication::featherpad, 2, false, true};
const Target kWriter{"LibreOffice Writer", &LabApplication::writer, 2};
const Target kChromiumTextarea{"Chromium textarea", &LabApplication::chromiumTextarea, 1, true};
const Target kChromiumInput{"Chromium input", &LabApplication::chromiumInput, 1, true};
const Target kChromiumEditable{"Chromium contenteditable", &LabApplication::chromiumEditable, 1,
                               true};

const Target kFirefox{"Firefox ESR", &LabApplication::firefox, 1, true};
const Target kThunderbird{
    "Thunderbird",
    [](const fs::path& folder, const std::string&) { return LabApplication::thunderbird(folder); },
    1,
    false,
    false,
    false,
    true};
const Target kCalc{"LibreOffice Calc", &LabApplication::calc, 1};
const Target kImpress{
    "LibreOffice Impress", &LabApplication::impress, 2, false, false, false, false, true};
const Target kGnomeTextEditor{
    "gnome-text-editor", &LabApplication::gnomeTextEditor, 2, false, false, true};
const Target kKate{"Kate", &LabApplication::kate, 1};
const Target kXterm{"xterm", &LabApplication::xterm, 0};
const Target kXfce4Terminal{"xfce4-terminal", &LabApplication::xfce4Terminal, 0};

std::string caseName(const ::testing::TestParamInfo<Target>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        }
    }
    return name;
}

class Dictation : public LabCase, public ::testing::WithParamInterface<Target> {};
class Review : public LabCase, public ::testing::WithParamInterface<Target> {};
class Terminal : public LabCase, public ::testing::WithParamInterface<Target> {};

TEST_P(Dictation, LandsAtTheCaretOnceAndTheClipboardIsBack) {
    startProgram();
    ASSERT_TRUE(open(GetParam(), " world", UTF16TextRange(0, 0)));

    dictationLands("hello world");
}

TEST_P(Review, AFixIsShownBesideTheSelectionAcceptedInPlaceAndUndoneThere) {
    startProgram();
    ASSERT_TRUE(open(GetParam(), kOriginal,
                     UTF16TextRange(0, static_cast<std::int64_t>(kOriginal.size()))));

    fixIsAcceptedAndUndone(GetParam().undoPresses);
}

INSTANTIATE_TEST_SUITE_P(Lab, Dictation,
                         ::testing::Values(kGedit, kMousepad, kFeatherpad, kWriter,
                                           kChromiumTextarea, kChromiumInput, kChromiumEditable),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Lab, Review,
                         ::testing::Values(kGedit, kMousepad, kFeatherpad, kWriter,
                                           kChromiumTextarea, kChromiumInput, kChromiumEditable),
                         caseName);

// The backend under the program, against Writer itself. While a grabbed key is held Writer takes
// the focused state from its paragraph and leaves it on a panel around it, then announces its
// root pane; once its window is activated again after another window took over, it announces
// the paragraph and the root pane again. Both times Writer's focused element is the paragraph.
TEST_F(LabCase, WritersParagraphIsItsFocusThroughAKeyGrabAndAReactivation) {
    ASSERT_TRUE(open(kWriter, kOriginal, UTF16TextRange(4, 3)));
    ManualExecutor main;
    X11Workspace workspace(main);
    X11HotKeys hotKeys(main);
    AtspiAccessibility accessibility([&workspace]() -> std::optional<pid_t> {
        const auto front = workspace.frontmostApplication();
        return front ? std::optional<pid_t>(front->pid) : std::nullopt;
    });
    const auto paragraphIsFocused = [&] {
        return accessibility.systemFocusedElement() == field_ &&
               accessibility.focusedElement(owner_) == field_;
    };
    ASSERT_TRUE(test::pumpUntil(main, paragraphIsFocused, 10s));
    // Made after Writer announced its paragraph: it learns the field as the program does each
    // time an application comes to the front.
    ASSERT_TRUE(accessibility.learnFocus(owner_));

    int presses = 0;
    const HotKeyId id = hotKeys.registerHotKey(
        KeyChord{2, KeyModifier::super | KeyModifier::shift}, [&] { ++presses; }, [] {});
    test::TestKeyboard keyboard;
    keyboard.press(XK_Super_L);
    keyboard.press(XK_Shift_L);
    keyboard.press(XK_d);
    ASSERT_TRUE(test::pumpUntil(main, [&] { return presses == 1; }));
    // Writer announces its changes at the grab a moment late on a busy machine: waited on with
    // the same bound as the other two readings.
    EXPECT_TRUE(test::pumpUntil(main, paragraphIsFocused, 10s)) << "while the key is held";
    keyboard.release(XK_d);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Super_L);
    hotKeys.unregisterHotKey(id);

    LabApplication other(LabApplication::xterm(root_.path() / "other", ""));
    ASSERT_TRUE(other.waitForActiveWindow(60s)) << "the other window never came forward";
    ASSERT_TRUE(workspace.activate(owner_));
    EXPECT_TRUE(test::pumpUntil(main, paragraphIsFocused, 10s)) << "once Writer is back in front";
    EXPECT_EQ(accessibility.stringAttribute(*field_, ax::selectedText), "cat");
}

// Firefox ESR takes both in its textarea, its input and its contenteditable, one page in one
// browser start: the revision arrives by Ctrl+V, and one Ctrl+Z takes it back.
TEST_F(LabCase, FirefoxsTextareaInputAndContenteditableEachTakeADictationAndAFix) {
    startProgram();
    ASSERT_TRUE(launch(kFirefox, " world"));
    // The page's title names the window once it has loaded.
    ASSERT_TRUE(eventually(
        [&] { return e2e::mappedWindowTitle(owner_).value_or("").starts_with("Fields"); }, 60s))
        << "the page did not load";
    for (const char* field : {"textarea", "input", "contenteditable"}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(application_->waitForActiveWindow(30s)) << "Firefox is not in front";
        tap(XK_Tab);
        ASSERT_TRUE(focusField(kFirefox, " world"));
        dictationThenFix(kFirefox);
    }
}

// Thunderbird's composer, opened by Ctrl+N from its main window: its To field has the focus,
// and two Tabs lead past the subject to the message body, empty, where the words go. The body
// is written in paragraphs, each a child object of the editing host the focus names; the words
// arrive by Ctrl+V and are read back in the paragraph holding the caret.
TEST_F(LabCase, ThunderbirdsComposerTakesADictationAndAFix) {
    startProgram();
    ASSERT_TRUE(launch(kThunderbird, ""));
    // Its main window takes keys once something in it holds the focus; a Ctrl+N that arrives
    // while the window still loads its folders opens nothing, and is pressed again.
    std::optional<AccessibleElement> mainWindowFocus;
    ASSERT_TRUE(eventually(
        [&] { return (mainWindowFocus = accessibility_.focusedElement(owner_)).has_value(); }, 60s))
        << "nothing holds the focus in Thunderbird's main window";
    std::optional<AccessibleElement> to;
    for (int press = 0; press < 3 && !to; ++press) {
        withControl(XK_n);
        eventually(
            [&] {
                const auto now = accessibility_.focusedElement(owner_);
                if (now && now != mainWindowFocus &&
                    accessibility_.stringAttribute(*now, ax::value) == "") {
                    to = now;
                }
                return to.has_value();
            },
            20s);
    }
    ASSERT_TRUE(to) << "no empty To field in front after three Ctrl+N; the focused element is "
                    << describeFocus();
    tap(XK_Tab);
    const auto subject = focusMovesTo("", to);
    ASSERT_TRUE(subject) << "no empty Subject field after Tab";
    tap(XK_Tab);
    field_ = focusMovesTo(std::nullopt, subject);
    ASSERT_TRUE(field_) << "no message body after two Tabs";
    dictationThenFix(kThunderbird, "hello");
}

// Calc's cell A1 as Calc commits it: the sheet saved by Ctrl+S (the cell selected, not being
// edited) and read from the file. A save is waited for by the file's time; a sheet with nothing
// new to save is first given a number in A3, so that there is something to save.
std::optional<std::string> savedA1(const fs::path& sheet, bool somethingToSave) {
    static int marker = 0;
    test::TestKeyboard keyboard;
    if (!somethingToSave) {
        keyboard.chord({XK_Control_L}, XK_Home);
        keyboard.chord({}, XK_Down);
        keyboard.chord({}, XK_Down);
        keyboard.chord({}, static_cast<KeySym>(XK_1 + (marker++ % 9)));
        keyboard.chord({}, XK_Return);
    }
    std::error_code error;
    const auto before = fs::last_write_time(sheet, error);
    keyboard.chord({XK_Control_L}, XK_s);
    const bool saved = eventually(
        [&] {
            std::error_code now;
            const auto written = fs::last_write_time(sheet, now);
            return !now && written != before;
        },
        30s);
    keyboard.chord({XK_Control_L}, XK_Home);
    if (!saved) {
        return std::nullopt;
    }
    // The save may still be under way when its time first changes.
    std::optional<std::string> cell;
    eventually([&] { return (cell = LabApplication::firstCellOf(sheet)).has_value(); }, 10s);
    return cell;
}

// Calc in one start, checked on what Calc commits. First in the cell editor (F2 on A1), whose
// paragraph holds the focus while the cell reads focused too: the dictation and the revision
// arrive there by Ctrl+V, Calc's own editing (an accessibility write would show in the
// paragraph and be lost at Return), Return commits each, the saved sheet holds it, and one
// Ctrl+Z on the sheet takes the committed revision back. Then on the cell selected and not being
// edited, which shows no text to write: the dictation is kept for Paste and Copy, the Fix ends
// with what the user is told, and the saved cell is as before.
TEST_F(LabCase, CalcsCellEditorTakesADictationAndAFixThatReturnCommitsASelectedCellKeepsBoth) {
    startProgram();
    ASSERT_TRUE(launch(kCalc, " world"));
    const fs::path sheet = LabApplication::calcSheet(root_.path() / "lab");
    ASSERT_TRUE(openCellEditor(" world"));
    ASSERT_TRUE(select(kCalc, UTF16TextRange(0, 0)));
    fillClipboard();
    auto from = program_->lineCount();
    dictate();
    ASSERT_TRUE(program_->waitForLineFrom(
        from, {"[lifecycle]", "local_dictation ended outcome=inserted reason=none"}, 60s))
        << program_->standardError();
    expectClipboardIsBack();
    tap(XK_Return);
    EXPECT_EQ(savedA1(sheet, true), "hello world") << program_->standardError();

    ASSERT_TRUE(openCellEditor("hello world"));
    ASSERT_TRUE(select(kCalc, UTF16TextRange(0, 11)));
    ASSERT_NO_FATAL_FAILURE(fixIsShown("hello world", from));
    acceptFix(from);
    tap(XK_Return);
    EXPECT_EQ(savedA1(sheet, true), revisedText_) << program_->standardError();
    withControl(XK_z);
    EXPECT_EQ(savedA1(sheet, true), "hello world") << "one Ctrl+Z after Return";

    dictationIsKept("no_target_app");
    fixEnds({"outcome=failed reason=no_selected_text"});
    EXPECT_EQ(savedA1(sheet, false), "hello world");
}

// Impress's title box being edited. Each time its window is active again Impress names its
// presentation focused, not the box's paragraph under it, which keeps the caret and the
// selection: a dictation lands at the caret, a Fix of all the box holds is accepted in place and
// Impress's own Ctrl+Z takes it back, and the next Fix finds the selection again and is accepted.
TEST_F(LabCase, ImpresssTitleBoxTakesADictationAFixAndTheNextFix) {
    startProgram();
    ASSERT_TRUE(launch(kImpress, " world"));
    ASSERT_TRUE(editTitle(" world"));
    ASSERT_NO_FATAL_FAILURE(dictationThenFix(kImpress));

    ASSERT_TRUE(focusField(kImpress, "hello world"));
    const UTF16TextRange whole(0, 11);
    ASSERT_TRUE(select(kImpress, whole));
    std::size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(fixIsShown("hello world", from));
    acceptFix(from);
    std::optional<std::string> now;
    EXPECT_TRUE(holds(revisedText_, now))
        << "the application holds \"" << now.value_or("<unreadable>") << "\"\n"
        << program_->standardError();
}

// mousepad already in front when the program starts, as after a login that starts both: nothing
// has announced its focus since, and the key grab of the first press takes GTK's focused state
// from its field. The program learns the field as it starts; the first press lands there.
TEST_F(LabCase, TheFirstPressLandsInTheWindowInFrontWhenTheProgramStarted) {
    ASSERT_TRUE(open(kMousepad, " world", UTF16TextRange(0, 0)));
    startProgram();
    ASSERT_TRUE(program_->waitForLineWith(
        {"[lifecycle]", "focus learned pid=" + std::to_string(owner_)}, 30s))
        << program_->standardError();
    dictationLands("hello world");
}

// gnome-text-editor (GTK 4) started while the program runs: its text view never says it is
// showing. The first press after its start finds it, and a Fix follows.
TEST_F(LabCase, GnomeTextEditorTakesADictationAtTheFirstPressAndAFix) {
    startProgram();
    ASSERT_TRUE(launch(kGnomeTextEditor, " world"));
    ASSERT_TRUE(focusField(kGnomeTextEditor, " world"));
    dictationThenFix(kGnomeTextEditor);
}

// Kate shows its text without taking writes: both arrive by Ctrl+V.
TEST_F(LabCase, KateTakesADictationAndAFix) {
    startProgram();
    ASSERT_TRUE(launch(kKate, " world"));
    ASSERT_TRUE(focusField(kKate, " world"));
    dictationThenFix(kKate);
}

// A terminal shows no text to the accessibility bus: the dictation is kept for the user to
// paste or copy from Murla, the program says so and why, a Fix ends with what the user is
// told, and nothing is typed into the terminal, not even a copy shortcut.
TEST_P(Terminal, KeepsTheDictationForCopyEndsAFixAndGetsNoKeys) {
    startProgram();
    const fs::path typed = root_.path() / "lab" / "typed.txt";
    ASSERT_TRUE(launch(GetParam(), "$ "));

    dictationIsKept("no_target_app");
    // xterm shows nothing to the accessibility bus; xfce4-terminal shows its screen as a text
    // with nothing selected once it has announced its focus.
    fixEnds({"outcome=failed reason=no_focused_element", "outcome=failed reason=no_selected_text"});

    std::ifstream file(typed);
    const std::string received{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(received, "");
}

INSTANTIATE_TEST_SUITE_P(Lab, Terminal, ::testing::Values(kXterm, kXfce4Terminal), caseName);

} // namespace
} // namespace murla::lab
