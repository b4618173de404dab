// Rewrites of selections that hold more than plain words: an image in the line, a field, a
// footnote anchor, a link, bold and italic words, a list label, paragraphs, the spaces at a
// selection's end. The model changes a word ("teh" to "the") in the text the program sends it,
// and each case names its one outcome: the write, after which the document the application
// saved differs from the one it saved before by that word alone, or the refusal, after which it
// does not differ at all. Never inserted while anything else changed.
//
// What counts is the document as the application itself saves or shows it: Writer's flat
// OpenDocument file saved by Ctrl+S (its body), the page's contenteditable as the page's own
// script puts its innerHTML into the title, gedit's file saved by Ctrl+S. Each application is
// started once; each case opens its document afresh from its own file.

// Before Xlib's headers, whose macros break Qt's.
#include <QBuffer>
#include <QImage>

#include "e2e/Announcements.hpp"
#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"
#include "lab/LabApplication.hpp"

#include "base/Json.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murla::lab {
namespace {

namespace fs = std::filesystem;
using e2e::hasMappedWindow;
using test::eventually;
using namespace std::chrono_literals;

// What the program says when it refuses a rewrite it could not read whole, or whose write would
// cross a boundary (an object, a link, formatting, a label). Empty: the cases check the line and
// the document, not the words shown.
constexpr std::string_view kUnreadableOrBoundaryMessage = "";

enum class Outcome { write, refusal };

// How the case's selection is made, beyond a range of the focused element's text.
enum class Keys {
    none,
    // Ctrl+A in the editing host.
    selectAll,
    // From the end of the first paragraph to the end of the second (End, Shift+Down, Shift+End).
    intoTheSecondParagraph,
};

struct RichCase {
    const char* name;
    // Writer: the body's paragraphs (OpenDocument XML); a browser: the contenteditable's HTML;
    // gedit: the text. "{image}" stands for a small picture inside the line.
    std::string document;
    // The focused element's text once the document is open, as the accessibility bus shows it.
    std::string shown;
    UTF16TextRange selection = UTF16TextRange(0, 0);
    Keys keys = Keys::none;
    // What the model changes in the text it is sent, each once; and whether its answer comes
    // without the spaces at its ends.
    std::vector<std::pair<std::string, std::string>> edits{{"teh", "the"}};
    bool answerTrimmed = false;
    Outcome outcome = Outcome::write;
    // For a write: the document as saved before, with the first `from` made `to`.
    std::string from = "teh cat";
    std::string to = "the cat";
};

enum class Kind { writer, browser, gedit };

struct RichTarget {
    const char* name;
    Kind kind;
    LabApplication::Launch (*launch)(const fs::path& folder, const fs::path& document);
    std::vector<RichCase> cases;
};

void PrintTo(const RichTarget& target, std::ostream* out) {
    *out << target.name;
}

const std::string kObject = "\xEF\xBF\xBC"; // U+FFFC

const RichCase kImageLine{.name = "an image inside the line",
                          .document = "teh cat sat {image} on the mat",
                          .shown = "teh cat sat " + kObject + " on the mat",
                          .selection = UTF16TextRange(0, 24)};
// "teh " selected with its space; the model answers "the".
const RichCase kTrailingSpace{.name = "the trailing space kept",
                              .document = "teh cat sat on the mat",
                              .shown = "teh cat sat on the mat",
                              .selection = UTF16TextRange(0, 4),
                              .answerTrimmed = true};
const RichCase kLink{.name = "a link inside the line",
                     .document = "teh link <a href=\"https://example.com/\">word</a> here",
                     .shown = "teh link " + kObject + " here",
                     .selection = UTF16TextRange(0, 15),
                     .outcome = Outcome::refusal};

const std::string kBoldLine = "teh cat sat on the bold mat and italic words";
const std::string kWriterBold =
    "<text:p>teh cat sat on the <text:span text:style-name=\"T1\">bold</text:span> mat and "
    "<text:span text:style-name=\"T2\">italic</text:span> words</text:p>";
const std::string kHtmlBold = "teh cat sat on the <b>bold</b> mat and <i>italic</i> words";
// The model's change of "teh" and of "mat", on either side of the bold word.
const std::vector<std::pair<std::string, std::string>> kAcrossBold{{"teh", "the"}, {"mat", "hat"}};

const std::vector<RichCase> kWriterCases{
    kImageLine,
    {.name = "a date field",
     .document = "<text:p>teh date is <text:date text:date-value=\"2026-12-17\" "
                 "text:fixed=\"true\">12/17/26</text:date> today</text:p>",
     .shown = "teh date is 12/17/26 today",
     .selection = UTF16TextRange(0, 26),
     .from = "teh date",
     .to = "the date"},
    {.name = "a footnote anchor",
     .document = "<text:p>teh note<text:note text:id=\"ftn1\" text:note-class=\"footnote\">"
                 "<text:note-citation>1</text:note-citation><text:note-body><text:p>the "
                 "footnote text</text:p></text:note-body></text:note> here</text:p>",
     .shown = "teh note1 here",
     .selection = UTF16TextRange(0, 14),
     .from = "teh note",
     .to = "the note"},
    {.name = "bold and italic words outside the change",
     .document = kWriterBold,
     .shown = kBoldLine,
     .selection = UTF16TextRange(0, 44)},
    kTrailingSpace,
    {.name = "a change across a bold word",
     .document = kWriterBold,
     .shown = kBoldLine,
     .selection = UTF16TextRange(0, 44),
     .edits = kAcrossBold,
     .outcome = Outcome::refusal},
    {.name = "a selection starting before a list label",
     .document = "<text:list text:style-name=\"L1\"><text:list-item><text:p>teh first item"
                 "</text:p></text:list-item><text:list-item><text:p>teh second item</text:p>"
                 "</text:list-item></text:list>",
     .shown = "\xE2\x80\xA2 teh first item",
     .keys = Keys::intoTheSecondParagraph,
     .outcome = Outcome::refusal},
};

const std::vector<RichCase> kChromiumCases{
    kImageLine,
    {.name = "bold and italic words outside the change",
     .document = kHtmlBold,
     .shown = kBoldLine,
     .selection = UTF16TextRange(0, 44)},
    {.name = "a change across a bold word",
     .document = kHtmlBold,
     .shown = kBoldLine,
     .selection = UTF16TextRange(0, 44),
     .edits = kAcrossBold,
     .outcome = Outcome::refusal},
    kLink,
    // Until Ctrl+A the caret's paragraph is the focused element.
    {.name = "Ctrl+A over two paragraphs",
     .document = "<p>teh one</p><p>teh two</p>",
     .shown = "teh one",
     .keys = Keys::selectAll,
     .outcome = Outcome::refusal},
    kTrailingSpace,
};

const std::vector<RichCase> kFirefoxCases{kImageLine, kLink};

const std::vector<RichCase> kGeditCases{kTrailingSpace};

// A small real picture.
QByteArray pngImage() {
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (const auto at = text.find(from); at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    const auto last = text.find_last_not_of(" \t\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::optional<std::string> fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A flat OpenDocument text whose body holds `paragraphs`: T1 bold, T2 italic, L1 a bulleted
// list.
std::string writerDocument(const std::string& paragraphs) {
    const std::string image =
        "<draw:frame draw:name=\"Image1\" text:anchor-type=\"as-char\" svg:width=\"0.3in\" "
        "svg:height=\"0.2in\"><draw:image><office:binary-data>" +
        pngImage().toBase64().toStdString() + "</office:binary-data></draw:image></draw:frame>";
    const std::string body =
        paragraphs.starts_with('<') ? paragraphs : "<text:p>" + paragraphs + "</text:p>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document"
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
           " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
           " office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
           "<office:automatic-styles>"
           "<style:style style:name=\"T1\" style:family=\"text\">"
           "<style:text-properties fo:font-weight=\"bold\"/></style:style>"
           "<style:style style:name=\"T2\" style:family=\"text\">"
           "<style:text-properties fo:font-style=\"italic\"/></style:style>"
           "<text:list-style style:name=\"L1\"><text:list-level-style-bullet text:level=\"1\" "
           "text:bullet-char=\"\xE2\x80\xA2\"><style:list-level-properties "
           "text:list-level-position-and-space-mode=\"label-alignment\">"
           "<style:list-level-label-alignment text:label-followed-by=\"listtab\" "
           "fo:text-indent=\"-0.25in\" fo:margin-left=\"0.5in\"/></style:list-level-properties>"
           "</text:list-level-style-bullet></text:list-style></office:automatic-styles>\n"
           "<office:body><office:text>" +
           replaced(body, "{image}", image) + "</office:text></office:body></office:document>\n";
}

// The page: the contenteditable holding `html`, focused once loaded; its script puts
// "Rich|<case>|<its innerHTML>|" into the title as it loads and at every change.
std::string richPage(const std::string& name, const std::string& html) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Rich</title>"
           "</head>\n<body>\n<div id=\"rich\" contenteditable=\"true\" "
           "style=\"white-space: pre-wrap\">" +
           replaced(html, "{image}",
                    "<img src=\"cat.png\" alt=\"a cat\" width=\"16\" height=\"12\">") +
           "</div>\n<script>\n"
           "const rich = document.getElementById('rich');\n"
           "function report() { document.title = 'Rich|" +
           name +
           "|' + rich.innerHTML + '|'; }\n"
           "new MutationObserver(report).observe(rich, {subtree: true, childList: true, "
           "characterData: true, attributes: true});\n"
           "document.addEventListener('input', report);\n"
           "window.addEventListener('load', () => { report(); rich.focus(); });\n"
           "</script>\n</body></html>\n";
}

// The document's body with its pictures' bytes and Writer's fixed declarations left out, for a
// failure message.
std::string readable(std::string document) {
    const std::string declarations = "</text:sequence-decls>";
    if (const auto end = document.find(declarations); end != std::string::npos) {
        document.erase(0, end + declarations.size());
    }
    const std::string open = "<office:binary-data>";
    for (auto at = document.find(open); at != std::string::npos;
         at = document.find(open, at + open.size())) {
        const auto end = document.find("</office:binary-data>", at);
        if (end == std::string::npos) {
            break;
        }
        document.replace(at + open.size(), end - at - open.size(), "...");
    }
    return document;
}

class RichSelectionLab : public e2e::E2eCase, public ::testing::WithParamInterface<RichTarget> {
protected:
    void startProgram() {
        seedLocalDictation();
        preferences().set("murla.actions.defaultModelExecutionPolicy", std::string("cloud"));
        preferences().set("murla.devUnsafeUserID", std::string("lab-user"));
        startReady();
    }

    fs::path folder() const { return root_.path() / "lab"; }

    // The case's own file, written afresh.
    fs::path writeDocument(const RichCase& each, std::size_t index) {
        fs::create_directories(folder());
        switch (GetParam().kind) {
        case Kind::writer: {
            const fs::path file = folder() / ("case" + std::to_string(index) + ".fodt");
            std::ofstream(file, std::ios::binary) << writerDocument(each.document);
            return file;
        }
        case Kind::browser: {
            const QByteArray image = pngImage();
            std::ofstream(folder() / "cat.png", std::ios::binary)
                .write(image.constData(), image.size());
            const fs::path file = folder() / "rich.html";
            std::ofstream(file, std::ios::binary) << richPage(each.name, each.document);
            return file;
        }
        case Kind::gedit:
            break;
        }
        const fs::path file = folder() / "note.txt";
        std::ofstream(file, std::ios::binary) << each.document;
        return file;
    }

    // Opens the case's document: the application's start for the first case; Writer's next
    // documents handed to the Writer running, the page reloaded from its file. Then waits for
    // the element that shows it to hold the focus.
    bool open(const RichCase& each, std::size_t index) {
        document_ = writeDocument(each, index);
        std::unique_ptr<LabApplication> handOver;
        if (!application_) {
            application_ = std::make_unique<LabApplication>(GetParam().launch(folder(), document_));
            if (application_->pid() == 0) {
                ADD_FAILURE() << GetParam().name
                              << " could not be started: run scripts/bootstrap lab";
                return false;
            }
        } else if (GetParam().kind == Kind::writer) {
            handOver = std::make_unique<LabApplication>(GetParam().launch(folder(), document_));
        } else if (GetParam().kind == Kind::browser) {
            tap(XK_F5);
        }
        const auto owner = application_->waitForActiveWindow(60s);
        if (!owner) {
            ADD_FAILURE() << GetParam().name << " showed no active window within 60 s";
            return false;
        }
        owner_ = *owner;
        if (GetParam().kind == Kind::browser &&
            !eventually([&] { return pageCase() == std::string(each.name); }, 60s)) {
            ADD_FAILURE() << "the page did not load; the window reads \""
                          << e2e::mappedWindowTitle(owner_).value_or("<none>") << "\"";
            return false;
        }
        field_ = application_->waitForFocusedText(accessibility_, owner_, each.shown, 60s);
        if (!field_) {
            const auto focused = accessibility_.focusedElement(owner_);
            ADD_FAILURE() << GetParam().name << " showed no focused element reading \""
                          << each.shown << "\" within 60 s; the focused one reads \""
                          << (focused ? accessibility_.stringAttribute(*focused, ax::value)
                                            .value_or("<unreadable>")
                                      : "<none>")
                          << "\"";
            return false;
        }
        return true;
    }

    // The page's title: "Rich|<case>|<innerHTML>|", with the browser's name after it.
    std::optional<std::pair<std::string, std::string>> pageTitle() const {
        const auto title = e2e::mappedWindowTitle(owner_);
        if (!title || !title->starts_with("Rich|")) {
            return std::nullopt;
        }
        const auto name = title->find('|', 5);
        const auto end = title->rfind('|');
        if (name == std::string::npos || end <= name) {
            return std::nullopt;
        }
        return std::pair{title->substr(5, name - 5), title->substr(name + 1, end - name - 1)};
    }
    std::optional<std::string> pageCase() const {
        const auto title = pageTitle();
        return title ? std::optional(title->first) : std::nullopt;
    }

    // The document as the application holds it: Writer's body and gedit's text as each saves
    // them by Ctrl+S, the page's innerHTML as its script reports it.
    std::optional<std::string> document() {
        if (GetParam().kind == Kind::browser) {
            const auto title = pageTitle();
            return title ? std::optional(title->second) : std::nullopt;
        }
        std::error_code error;
        const auto before = fs::last_write_time(document_, error);
        withControl(XK_s);
        if (!eventually(
                [&] {
                    std::error_code now;
                    return fs::last_write_time(document_, now) != before;
                },
                15s)) {
            return std::nullopt;
        }
        // The save may still be under way when its time first changes.
        std::optional<std::string> text;
        eventually(
            [&] {
                text = fileText(document_);
                if (!text) {
                    return false;
                }
                if (GetParam().kind == Kind::gedit) {
                    // gedit ends the file with a line break of its own.
                    if (text->ends_with('\n')) {
                        text->pop_back();
                    }
                    return true;
                }
                const auto start = text->find("<office:body>");
                const auto end = text->find("</office:body>");
                if (start == std::string::npos || end == std::string::npos) {
                    return false;
                }
                text = text->substr(start, end - start);
                return true;
            },
            10s);
        return text;
    }

    bool select(const RichCase& each) {
        switch (each.keys) {
        case Keys::selectAll:
            withControl(XK_a);
            return true;
        case Keys::intoTheSecondParagraph:
            withControl(XK_Home);
            tap(XK_End);
            withShift(XK_Down);
            withShift(XK_End);
            return true;
        case Keys::none:
            break;
        }
        accessibility_.setSelectedRange(*field_, each.selection);
        if (!eventually([&] { return accessibility_.selectedRange(*field_) == each.selection; })) {
            ADD_FAILURE() << GetParam().name << " did not take the selection";
            return false;
        }
        return true;
    }

    // The text the program sent to the model after the first `sent` requests, as the request
    // carried it.
    std::string sentText(std::size_t sent) const {
        const auto all = requests();
        for (auto each = all.begin() + static_cast<std::ptrdiff_t>(sent); each != all.end();
             ++each) {
            if (each->path == "/v1/rewrite") {
                return "the model was sent \"" +
                       parseJson(each->body).value("text", std::string()) + "\"";
            }
        }
        return "nothing was sent to the model";
    }

    // The program's first line from `from` holding `fragment`.
    std::string lineWith(std::size_t from, const std::string& fragment,
                         std::chrono::seconds timeout) {
        const auto line = program_->waitForLineFrom(from, {"[lifecycle]", fragment}, timeout);
        return line ? line->text : std::string();
    }

    // One case: its document opened, its selection made, a Fix pressed and, when the review
    // panel shows, accepted; then the document as the application saves it.
    void run(const RichCase& each, std::size_t index) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(open(each, index));
        const auto before = document();
        ASSERT_TRUE(before) << "the document could not be read before the press";
        ASSERT_TRUE(select(each));
        revise_ = [each](const std::string& sent) {
            std::string answer = sent;
            for (const auto& [from, to] : each.edits) {
                answer = replaced(answer, from, to);
            }
            return each.answerTrimmed ? trimmed(answer) : answer;
        };

        const auto from = program_->lineCount();
        const auto sent = requests().size();
        hotKey(XK_e);
        const std::string rewrite = lineWith(from, "rewrite ended ", 60s);
        std::string apply;
        // The panel has the keys once it shows.
        if (rewrite.find("outcome=shown") != std::string::npos &&
            eventually([&] { return hasMappedWindow(program_->pid()); }, 30s)) {
            withControl(XK_Return);
            apply = lineWith(from, "apply ended ", 30s);
        }
        const std::string said =
            sentText(sent) + "; the program said \"" + rewrite + "\" then \"" + apply + "\"";
        // A refused rewrite stays in its panel for Copy: it goes with Escape.
        if (eventually([&] { return hasMappedWindow(program_->pid()); }, 2s)) {
            tap(XK_Escape);
            EXPECT_TRUE(eventually([&] { return !hasMappedWindow(program_->pid()); }, 10s))
                << "the review panel stayed";
        }
        ASSERT_TRUE(application_->waitForActiveWindow(30s)) << "the application is not in front";

        std::optional<std::string> after;
        if (each.outcome == Outcome::write) {
            EXPECT_NE(rewrite.find("outcome=shown"), std::string::npos) << said;
            EXPECT_NE(apply.find("outcome=inserted"), std::string::npos) << said;
            const std::string expected = replaced(*before, each.from, each.to);
            ASSERT_NE(expected, *before) << "no \"" << each.from << "\" in " << readable(*before);
            // A paste lands in the page a moment after the program has read it back.
            eventually([&] { return (after = document()) == expected; }, 10s);
            EXPECT_TRUE(after == expected) << said << "\nexpected the document:\n"
                                           << readable(expected) << "\nthe application saved:\n"
                                           << readable(after.value_or("<unreadable>"));
        } else {
            const bool refusedAtThePress = rewrite.find("outcome=failed") != std::string::npos;
            const bool refusedAtAccept = apply.find("outcome=failed") != std::string::npos;
            EXPECT_TRUE(refusedAtThePress || refusedAtAccept) << said;
            if (announced_) {
                EXPECT_TRUE(announced_->heardName(program_->pid(),
                                                  std::string(kUnreadableOrBoundaryMessage)))
                    << "the program never said \"" << kUnreadableOrBoundaryMessage
                    << "\"; heard: " << announced_->describeHeard(program_->pid());
            }
            // Nothing arrives late either.
            eventually([&] { return (after = document()) != before; }, 3s);
            EXPECT_TRUE(after == before) << said << "\nthe document before:\n"
                                         << readable(*before) << "\nthe application saved:\n"
                                         << readable(after.value_or("<unreadable>"));
        }
        if (GetParam().kind == Kind::writer) {
            // Saved just now and unchanged since: the window closes without a question.
            withControl(XK_w);
        }
    }

    void hotKey(KeySym key) { test::TestKeyboard().chord({XK_Super_L, XK_Shift_L}, key); }
    static void withControl(KeySym key) { test::TestKeyboard().chord({XK_Control_L}, key); }
    static void withShift(KeySym key) { test::TestKeyboard().chord({XK_Shift_L}, key); }
    static void tap(KeySym key) { test::TestKeyboard().chord({}, key); }

    // What the program shows, heard over the accessibility bus once there is a message to hear.
    std::unique_ptr<e2e::Announcements> announced_ =
        kUnreadableOrBoundaryMessage.empty() ? nullptr : std::make_unique<e2e::Announcements>();
    AtspiAccessibility accessibility_{[]() -> std::optional<pid_t> { return std::nullopt; }};
    std::unique_ptr<LabApplication> application_;
    pid_t owner_ = 0;
    fs::path document_;
    std::optional<AccessibleElement> field_;
};

TEST_P(RichSelectionLab, EachRewriteWritesOnlyItsChangedWordsOrRefusesAndLeavesTheDocument) {
    startProgram();
    const auto& cases = GetParam().cases;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        run(cases[index], index);
    }
}

std::string targetName(const ::testing::TestParamInfo<RichTarget>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Lab, RichSelectionLab,
    ::testing::Values(RichTarget{"LibreOffice Writer", Kind::writer, &LabApplication::writerOn,
                                 kWriterCases},
                      RichTarget{"Chromium contenteditable", Kind::browser,
                                 &LabApplication::chromiumOn, kChromiumCases},
                      RichTarget{"Firefox ESR contenteditable", Kind::browser,
                                 &LabApplication::firefoxOn, kFirefoxCases},
                      RichTarget{"gedit", Kind::gedit,
                                 [](const fs::path& folder, const fs::path& document) {
                                     return LabApplication::gedit(folder,
                                                                  fileText(document).value_or(""));
                                 },
                                 kGeditCases}),
    targetName);

} // namespace
} // namespace murla::lab
