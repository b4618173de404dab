// Browsers whose pages the lab has not met elsewhere, each started once on a page with a textarea,
// an input and a contenteditable: Epiphany (WebKitGTK), whose page lives in a web process of its
// own beside the browser's window, and Falkon (QtWebEngine), once with its page shown to the
// accessibility bus and once as a user starts it, where only its own fields are shown.
//
// What a field holds is read as the page itself reports it: a script on the page puts the three
// fields' values in its title at every change, and the title is read from the browser's window.
// Neither the accessibility tree nor a copy through the clipboard has the last word.

// Before Xlib's headers (through the clipboard's), whose macros break Qt's.
#include <QBuffer>

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"
#include "lab/LabApplication.hpp"

#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Clipboard.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>

namespace murla::lab {
namespace {

namespace fs = std::filesystem;
using e2e::hasMappedWindow;
using test::eventually;
using namespace std::chrono_literals;

using Fields = std::array<std::string, 3>;

// The page, each field reading `text`, the textarea focused once it has loaded. Its title is
// "Fields:" and the three values, each ended by "|": browsers add their own name after it.
fs::path reportingPage(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    const fs::path page = folder / "fields.html";
    std::ofstream(page, std::ios::binary)
        << "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Fields</title></head>\n"
           "<body>\n<textarea id=\"area\" rows=\"4\" cols=\"40\">"
        << text << "</textarea>\n<input id=\"line\" type=\"text\" size=\"40\" value=\"" << text
        << "\">\n"
           // Spaces at either end of the text would otherwise collapse in the editable block.
           "<div id=\"rich\" contenteditable=\"true\" style=\"white-space: pre-wrap\">"
        << text
        << "</div>\n<script>\n"
           "const area = document.getElementById('area');\n"
           "const line = document.getElementById('line');\n"
           "const rich = document.getElementById('rich');\n"
           "function report() {\n"
           "  document.title = 'Fields:' + area.value + '|' + line.value + '|' + "
           "rich.textContent + '|';\n"
           "}\n"
           "document.addEventListener('input', report);\n"
           "window.addEventListener('load', () => { report(); area.focus(); });\n"
           "</script>\n</body></html>\n";
    return page;
}

// A page of words with nothing to type into, named "Words", its body filling the window; once its
// body has taken a click it is named "Words clicked".
fs::path wordsPage(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path page = folder / "words.html";
    std::ofstream(page, std::ios::binary)
        << "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Words</title></head>\n"
           "<body style=\"min-height: 90vh\"><p>Nothing here takes text.</p>\n<script>\n"
           "document.addEventListener('mouseup', () => { document.title = 'Words clicked'; });\n"
           "</script></body></html>\n";
    return page;
}

std::vector<std::string> privateHomes(const fs::path& folder) {
    fs::create_directories(folder);
    return {"XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_DATA_HOME=" + (folder / "data").string(),
            "XDG_CACHE_HOME=" + (folder / "cache").string(), "GSETTINGS_BACKEND=memory"};
}

LabApplication::Launch epiphany(const fs::path& folder, const std::string& url) {
    LabApplication::Launch launch;
    // A private instance: a profile of its own, no session restored, no second window handed
    // to an instance already running.
    launch.arguments = {"/usr/bin/epiphany-browser", "--private-instance", url};
    launch.environment = privateHomes(folder);
    // Its web process's sandbox needs namespaces a test desktop does not give.
    launch.environment.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    return launch;
}

// Falkon in private browsing, its page shown to the accessibility bus only when `pageShown`.
LabApplication::Launch falkon(const fs::path& folder, const std::string& url, bool pageShown) {
    LabApplication::Launch launch;
    launch.arguments = {"/usr/bin/falkon", "--private-browsing", "--no-extensions", url};
    launch.environment = privateHomes(folder);
    // The engine's sandbox refuses to start as root, as the machine's own tests run.
    launch.environment.emplace_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    if (pageShown) {
        launch.environment.emplace_back(
            "QTWEBENGINE_CHROMIUM_FLAGS=--force-renderer-accessibility");
    }
    return launch;
}

class WebLab : public e2e::E2eCase {
protected:
    void startProgram() {
        seedLocalDictation();
        preferences().set("murla.actions.defaultModelExecutionPolicy", std::string("cloud"));
        preferences().set("murla.devUnsafeUserID", std::string("lab-user"));
        startReady();
    }

    bool launch(const char* name, const LabApplication::Launch& launch) {
        application_ = std::make_unique<LabApplication>(launch);
        if (application_->pid() == 0) {
            ADD_FAILURE() << name << " could not be started: run scripts/bootstrap lab";
            return false;
        }
        const auto owner = application_->waitForActiveWindow(60s);
        if (!owner) {
            ADD_FAILURE() << name << " showed no active window within 60 s";
            return false;
        }
        owner_ = *owner;
        return true;
    }

    // The three fields as the page reports them in the window's title.
    std::optional<Fields> fields() const {
        const auto title = e2e::mappedWindowTitle(owner_);
        if (!title) {
            return std::nullopt;
        }
        const auto start = title->find("Fields:");
        if (start == std::string::npos) {
            return std::nullopt;
        }
        Fields values;
        std::size_t from = start + 7;
        for (std::string& value : values) {
            const auto end = title->find('|', from);
            if (end == std::string::npos) {
                return std::nullopt;
            }
            value = title->substr(from, end - from);
            from = end + 1;
        }
        return values;
    }

    std::string describeFields() const {
        const auto now = fields();
        return now ? "\"" + (*now)[0] + "\", \"" + (*now)[1] + "\", \"" + (*now)[2] + "\""
                   : "<no page title> (the window reads \"" +
                         e2e::mappedWindowTitle(owner_).value_or("<none>") + "\")";
    }

    // The page reports `expected`, waited for; then it stays so past the time a second write
    // would take to arrive.
    void pageHolds(const Fields& expected) {
        EXPECT_TRUE(eventually([&] { return fields() == expected; }, 60s))
            << "the page holds " << describeFields();
    }

    void hotKey(KeySym key) { test::TestKeyboard().chord({XK_Super_L, XK_Shift_L}, key); }
    static void withControl(KeySym key) { test::TestKeyboard().chord({XK_Control_L}, key); }
    static void tap(KeySym key) { test::TestKeyboard().chord({}, key); }

    void fillClipboard() {
        clipboardOwner_.writeItems(
            {PasteboardItem{{{std::string(kPlainTextType), "the user's own words"}}}});
        clipboardBefore_ = clipboardReader_.items();
        ASSERT_EQ(clipboardBefore_.size(), 1u);
    }
    // Once the restore delay has passed the user's clipboard is back: no paste could still be
    // pending, so a text the page holds once stays once.
    void expectClipboardIsBack() {
        EXPECT_TRUE(eventually([&] { return clipboardReader_.items() == clipboardBefore_; }, 30s))
            << "the user's clipboard did not come back";
    }

    // Dictate, speak, Dictate again; the lifecycle line that ends the dictation, from `from`.
    std::optional<std::string> dictate() {
        const auto from = program_->lineCount();
        hotKey(XK_d);
        if (!program_->waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s)) {
            ADD_FAILURE() << "no recording\n" << program_->standardError();
            return std::nullopt;
        }
        e2e::playIntoMicrophone(
            e2e::speakPhrase(root_.path(), "Hello there, this is a dictation test."));
        hotKey(XK_d);
        const auto ended =
            program_->waitForLineFrom(from, {"[lifecycle]", "local_dictation ended "}, 60s);
        if (!ended) {
            ADD_FAILURE() << "the dictation did not end\n" << program_->standardError();
            return std::nullopt;
        }
        return ended->text;
    }

    // With the caret at the start of field `index`: the words land there once, the program
    // says it inserted them, and the other fields are untouched.
    void dictationLandsOnce(std::size_t index, Fields& expected) {
        fillClipboard();
        const auto ended = dictate();
        ASSERT_TRUE(ended);
        expected[index] = "hello" + expected[index];
        pageHolds(expected);
        EXPECT_NE(ended->find("outcome=inserted reason=none"), std::string::npos) << *ended;
        expectClipboardIsBack();
        EXPECT_EQ(fields(), expected) << "the page holds " << describeFields();
    }

    // With all of field `index` selected: a Fix, accepted with Ctrl+Return, replaces it once,
    // and the program says so.
    void fixReplacesOnce(std::size_t index, Fields& expected) {
        fillClipboard();
        const auto sent = requests().size();
        const auto from = program_->lineCount();
        hotKey(XK_e);
        ASSERT_TRUE(eventually([&] { return requests().size() > sent; }, 30s))
            << "no request\n"
            << program_->standardError();
        EXPECT_NE(requests()[sent].body.find(expected[index]), std::string::npos)
            << requests()[sent].body;
        ASSERT_TRUE(eventually([&] { return hasMappedWindow(program_->pid()); }, 30s))
            << "no review panel\n"
            << program_->standardError();
        ASSERT_TRUE(program_->waitForLineFrom(
            from, {"[lifecycle]", "rewrite ended outcome=shown reason=none"}, 30s))
            << program_->standardError();
        withControl(XK_Return);
        expected[index] = revisedText_;
        pageHolds(expected);
        EXPECT_TRUE(program_->waitForLineFrom(
            from, {"[lifecycle]", "apply ended outcome=inserted reason=none"}, 30s))
            << program_->standardError();
        expectClipboardIsBack();
        EXPECT_EQ(fields(), expected) << "the page holds " << describeFields();
    }

    // The browser's focused element once it is another than `before` and reads `text`: the
    // browser has told the desktop where the user is, as it has by the time a person presses a
    // hot key.
    std::optional<AccessibleElement> focusReaches(const std::string& text,
                                                  const std::optional<AccessibleElement>& before) {
        std::optional<AccessibleElement> now;
        const bool reached = eventually(
            [&] {
                now = accessibility_.focusedElement(owner_);
                return now && now != before &&
                       accessibility_.stringAttribute(*now, ax::value) == text;
            },
            60s);
        return reached ? now : std::nullopt;
    }

    // The textarea has the focus as the page loads; Tab leads on to the input and to the
    // contenteditable. In each of the first `count`, a dictation at its start, then a Fix of all
    // it holds.
    void eachFieldTakesADictationAndAFix(const std::string& text, std::size_t count = 3) {
        Fields expected{text, text, text};
        ASSERT_TRUE(eventually([&] { return fields() == expected; }, 60s))
            << "the page did not load: " << describeFields();
        const char* names[] = {"textarea", "input", "contenteditable"};
        std::optional<AccessibleElement> field;
        for (std::size_t index = 0; index < count; ++index) {
            SCOPED_TRACE(names[index]);
            if (index > 0) {
                tap(XK_Tab);
            }
            field = focusReaches(text, field);
            ASSERT_TRUE(field) << "the field never held the focus";
            tap(XK_Home);
            dictationLandsOnce(index, expected);
            if (HasFailure()) {
                return;
            }
            withControl(XK_a);
            fixReplacesOnce(index, expected);
            if (HasFailure()) {
                return;
            }
        }
    }

    AtspiAccessibility accessibility_{[]() -> std::optional<pid_t> { return std::nullopt; }};
    std::unique_ptr<LabApplication> application_;
    pid_t owner_ = 0;
    X11Clipboard clipboardOwner_;
    X11Clipboard clipboardReader_;
    std::vector<PasteboardItem> clipboardBefore_;
};

// Epiphany's address bar holds the focus as the browser starts, then the page's textarea takes it:
// the words go to the page, never to the address bar.
TEST_F(WebLab, EpiphanysTextareaInputAndContenteditableEachTakeADictationAndAFix) {
    startProgram();
    const fs::path folder = root_.path() / "lab";
    ASSERT_TRUE(
        launch("Epiphany", epiphany(folder, "file://" + reportingPage(folder, " world").string())));
    eachFieldTakesADictationAndAFix(" world");
}

// A field of Epiphany's first tab holds the focus; a second tab is opened through the address
// bar, and the body of its page, which takes no text and announces no focus, is clicked. The
// words are kept for Paste: nothing is written into the address bar, the window's field that
// held the focus last, nor into the first tab's field.
TEST_F(WebLab, EpiphanysSecondTabWhoseBodyWasClickedKeepsTheDictationOutOfTheAddressBar) {
    startProgram();
    const fs::path folder = root_.path() / "lab";
    ASSERT_TRUE(
        launch("Epiphany", epiphany(folder, "file://" + reportingPage(folder, " world").string())));
    const Fields expected{" world", " world", " world"};
    ASSERT_TRUE(eventually([&] { return fields() == expected; }, 60s))
        << "the page did not load: " << describeFields();

    // A new tab opens with its address bar focused: the address is pasted there and followed.
    const auto field = focusReaches(" world", std::nullopt);
    ASSERT_TRUE(field) << "the first tab's field never held the focus";
    const std::string second = "file://" + wordsPage(folder / "second").string();
    withControl(XK_t);
    const auto addressBar = focusReaches("", field);
    ASSERT_TRUE(addressBar) << "no empty address bar holds the focus after Ctrl+T";
    clipboardOwner_.writeItems({PasteboardItem{{{std::string(kPlainTextType), second}}}});
    withControl(XK_v);
    tap(XK_Return);
    ASSERT_TRUE(eventually(
        [&] { return e2e::mappedWindowTitle(owner_).value_or("").starts_with("Words"); }, 60s))
        << "the second page did not load: the window reads \""
        << e2e::mappedWindowTitle(owner_).value_or("<none>") << "\"";
    std::optional<e2e::ProcessWindow> window;
    for (const auto& each : e2e::windowsOf(owner_)) {
        if (each.viewable && !each.overrideRedirect && !each.embedded) {
            window = each;
        }
    }
    ASSERT_TRUE(window) << "no window of Epiphany's";
    e2e::clickAt(window->x + window->width / 2, window->y + window->height * 2 / 3);
    // The page has taken the click, so the browser has dealt with it, as it has by the time a
    // person reaches for a hot key.
    ASSERT_TRUE(eventually(
        [&] { return e2e::mappedWindowTitle(owner_).value_or("").starts_with("Words clicked"); },
        30s))
        << "the page's body did not take the click";
    // Epiphany hands the focus on from its address bar a moment after the page has loaded; a
    // person's hot key comes later than that.
    ASSERT_TRUE(eventually(
        [&] { return accessibility_.booleanAttribute(*addressBar, ax::focused) == false; }, 30s))
        << "the address bar kept the focus";

    fillClipboard();
    const auto ended = dictate();
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->find("outcome=held_for_paste reason=no_target_app"), std::string::npos)
        << *ended;
    expectClipboardIsBack();
    // The address bar as Epiphany holds it: Ctrl+L takes the focus there, and the case's own
    // select-all gives its text as the PRIMARY selection.
    withControl(XK_l);
    EXPECT_EQ(LabApplication::selectAllAndReadPrimary(20s), second);
    tap(XK_Escape);
    withControl(XK_Page_Up);
    EXPECT_TRUE(eventually([&] { return fields() == expected; }, 30s))
        << "the first tab's page holds " << describeFields();
}

// Falkon with its page shown: its textarea and input each take a dictation and a Fix by Ctrl+V,
// once each.
TEST_F(WebLab, FalkonsTextareaAndInputEachTakeADictationAndAFix) {
    startProgram();
    const fs::path folder = root_.path() / "lab";
    ASSERT_TRUE(launch("Falkon",
                       falkon(folder, "file://" + reportingPage(folder, " world").string(), true)));
    eachFieldTakesADictationAndAFix(" world", 2);
}

// Falkon as a user starts it shows its own fields and nothing of the page. The user types the
// page's address into the address bar, and the page's textarea takes the focus as it loads: the
// one field the program can see is the address bar, where the user no longer is. The words are
// kept for Paste, written nowhere.
TEST_F(WebLab, FalkonWithoutItsPageShownKeepsTheDictationAndLeavesTheAddressBar) {
    startProgram();
    const fs::path folder = root_.path() / "lab";
    const std::string url = "file://" + reportingPage(folder, " world").string();
    ASSERT_TRUE(launch("Falkon", falkon(folder, "about:blank", false)));
    clipboardOwner_.writeItems({PasteboardItem{{{std::string(kPlainTextType), url}}}});
    withControl(XK_l);
    withControl(XK_v);
    tap(XK_Return);
    const Fields expected{" world", " world", " world"};
    ASSERT_TRUE(eventually([&] { return fields() == expected; }, 60s))
        << "the page did not load: " << describeFields();

    fillClipboard();
    const auto ended = dictate();
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->find("outcome=held_for_paste"), std::string::npos) << *ended;
    expectClipboardIsBack();
    EXPECT_EQ(fields(), expected) << "the page holds " << describeFields();
    // The address bar as Falkon holds it, copied by its own Ctrl+C once the program has given
    // the user's clipboard back (nothing of the program's is pending any more).
    withControl(XK_l);
    withControl(XK_c);
    std::string address;
    EXPECT_TRUE(eventually(
        [&] {
            const auto items = clipboardReader_.items();
            address.clear();
            if (!items.empty()) {
                for (const auto& representation : items.front().representations) {
                    if (representation.type == kPlainTextType) {
                        address = representation.data;
                    }
                }
            }
            return address == url;
        },
        10s))
        << "the address bar holds \"" << address << "\"";
}

} // namespace
} // namespace murla::lab
