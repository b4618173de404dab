// Formatted payloads as other programs write them: tables, links and lists from a real converter
// (pandoc, installed by scripts/bootstrap) must read as their words, in order, with table cells
// kept apart.

#include "integration/document/HtmlFormat.hpp"
#include "integration/document/RichPayloadCodec.hpp"
#include "integration/document/RtfFormat.hpp"

#include "RichDocumentFixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets this process's environment.
extern char** environ;

namespace murla {
namespace {

using namespace murla::testing;

// ---- Hand-made snippets -------------------------------------------------------------------------

TEST(RtfTableCells, CellsAreSeparatedByTabsAndRowsEndTheLine) {
    // The body is wrapped in an RTF header and a closing brace before reading, and the text is the
    // expected result in UTF-8.
    struct Case {
        const char* name;
        const char* body;
        const char* text;
    };
    // The mark that closes a row's last cell must give no tab of its own, because the row mark
    // ends the line there. Thus a, an empty cell and c read as "a\t\tc\n": two tabs for three
    // cells. A space straight after a control word only ends that word in RTF, so it does not show
    // up in the expected text.
    const std::vector<Case> cases{
        {"one row, cells in groups",
         "\\trowd\\cellx2000 {\\pard\\intbl cell one\\cell}{\\pard\\intbl cell two\\cell}\\row "
         "after.",
         "cell one\tcell two\nafter."},
        {"cells as word processors write them",
         "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\\trowd\\pard\\intbl "
         "c\\cell d\\cell\\row\\pard end",
         "a\tb\nc\td\nend"},
        {"a paragraph mark closing each cell belongs to the cell",
         "{{{\\pard\\intbl x\\par}\n\\cell}{{\\pard\\intbl y\\par}\n\\cell}\\intbl\\row}"
         "{\\pard z\\par}",
         "x\ty\nz\n"},
        {"a cell of two paragraphs keeps its inner break",
         "\\pard\\intbl one\\par two\\cell three\\cell\\row", "one\ntwo\tthree\n"},
        {"an empty cell still separates", "\\pard\\intbl a\\cell\\cell c\\cell\\row", "a\t\tc\n"},
        {"nested cells", "\\pard\\intbl a\\nestcell b\\nestcell\\nestrow", "a\tb\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readRtf(std::string("{\\rtf1\\ansi ") + c.body + "}").utf8(), c.text) << c.name;
    }
}

TEST(RtfTableCells, RunsKeepTheirAttributesAndPatchingACellKeepsTheTable) {
    const std::string rtf = "{\\rtf1\\ansi \\trowd\\cellx2000 {\\pard\\intbl cell {\\b one}\\cell}"
                            "{\\pard\\intbl cell two\\cell}\\row after.}";
    const auto text = readRtf(rtf);
    ASSERT_EQ(text.utf8(), "cell one\tcell two\nafter.");
    // "one" begins at offset 5 of the text, so offset 8, three units further on, is the tab
    // between the two cells.
    const auto bold = text.string().find(u"one");
    EXPECT_TRUE(text.attributesAt(bold).font && text.attributesAt(bold).font->bold);
    EXPECT_FALSE(text.attributesAt(bold + 3).font) << "the separator is not bold";

    // Replace "two" in the second cell through the codec, by the run ranges it decoded.
    const CocoaRichPayloadCodec codec;
    const Bytes payload(rtf.begin(), rtf.end());
    const auto decoded = codec.decode(payload, RichContentClass::rtf);
    std::optional<RichEditOperation> replace;
    for (const auto& block : decoded.document.blocks) {
        for (const auto& run : block.runs) {
            // The match is a byte offset while the operation counts UTF-16 units. The two agree
            // here because the sample is pure ASCII.
            if (const auto at = run.text.str().find("two"); at != std::string::npos) {
                replace = replaceOp(run.id.str(), static_cast<std::int64_t>(at), 3, "2");
            }
        }
    }
    // Stops the test before the empty optional is dereferenced below, in case no decoded run holds
    // the word.
    ASSERT_TRUE(replace);
    // The false flag forbids splits and merges, and a plain replacement must work without them.
    const RichEditScript script(decoded.document, {*replace}, false);
    const auto patched = codec.patch(payload, RichContentClass::rtf, script);
    // The patched bytes are read again from scratch, so this checks that the tab and the row end
    // survive in the payload itself and not only in the decoded document.
    EXPECT_EQ(readRtf(std::string(patched.begin(), patched.end())).utf8(),
              "cell one\tcell 2\nafter.");
}

TEST(RtfTableCells, AHyperlinkFieldReadsAsItsVisibleTextWithItsLink) {
    const auto text =
        readRtf("{\\rtf1\\ansi See {\\field{\\*\\fldinst{HYPERLINK \"https://example.com/a\"}}"
                "{\\fldrslt{\\ul\nthe example site\n}}}\n for more.}");
    ASSERT_EQ(text.utf8(), "See the example site for more.");
    const auto link = text.attributesAt(text.string().find(u"example"));
    EXPECT_EQ(link.link, (LinkAttribute{LinkAttribute::Kind::url, "https://example.com/a"}));
    EXPECT_EQ(link.underlineStyle, 1);
    EXPECT_FALSE(text.attributesAt(text.string().find(u"for")).link);
}

TEST(HtmlTableCells, CellsAreSeparatedByTabsAndRowsEndTheLine) {
    // The space before "Size" is dropped while the one after it stays ahead of the line break.
    // Markup inside a cell, like the bold word, must not separate anything.
    EXPECT_EQ(readHtml("<table><tr><th>Name</th><th> Size </th></tr>"
                       "<tr><td>cell <b>one</b></td><td>cell two</td></tr></table><p>after.</p>")
                  .utf8(),
              "Name\tSize \ncell one\tcell two\nafter.");
    // An inner table starts on its own line after the text "a", and its row end already parts it
    // from the next outer cell, so a line break and not a tab stands before "b". The last row adds
    // no line break when nothing follows it.
    EXPECT_EQ(readHtml("<table><tr><td>a<table><tr><td>x</td><td>y</td></tr></table></td>"
                       "<td>b</td></tr></table>")
                  .utf8(),
              "a\nx\ty\nb");
}

// ---- A real converter ---------------------------------------------------------------------------

// A page with what documentation pages hold: headings, links, lists, a table, non-ASCII text.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<h1>Café résumé</h1>
<p>See <a href="https://example.com/a">the example site</a> for naïve details, or
<a href="https://example.com/b">this page</a>.</p>
<ul><li>first item</li><li>second <b>bold</b> item</li></ul>
<ol><li>one</li><li>two <em>words</em></li></ol>
<table><tr><th>Name</th><th>Größe</th><th>Notes</th></tr>
<tr><td>cell one</td><td>cell two</td><td>ünïcödé and “quotes”</td></tr>
<tr><td>third row</td><td>12</td><td>last</td></tr></table>
<p>After the table — done.</p>
</body></html>
)";

// `ran` stays false, with empty output, both when the program could not be started and when it
// ended with an error. In the second case a test failure has been recorded as well.
struct Converted {
    std::string output;
    bool ran = false;
};

// Runs pandoc from the PATH (no shell) on `input`; not ran when it is not installed.
Converted pandoc(const std::filesystem::path& input, const std::vector<std::string>& arguments,
                 const std::filesystem::path& output) {
    std::vector<std::string> words{"pandoc"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {input.string(), "-o", output.string()});
    // These pointers lead into the strings of `words`, so that vector is complete before the loop
    // starts and must stay unchanged until the spawn call has returned.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    // The argument array must end in a null pointer, which is how the child finds its length.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends only the child's error stream to /dev/null. The test's own streams are not touched.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "pandoc", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno, and anything but zero means
    // no child was started, so there is nothing to wait for.
    if (spawned != 0) {
        return {};
    }
    int status = 0;
    // Waiting ensures that the output file is finished before it is read below, and it releases
    // the child's process entry.
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed just like one with a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // ADD_FAILURE records the failure and carries on. The ASSERT macros could not be used
        // here, because they return without a value.
        ADD_FAILURE() << "pandoc failed with status " << status;
        return {};
    }
    std::ifstream file(output, std::ios::binary);
    return {std::string(std::istreambuf_iterator<char>(file), {}), true};
}

// The words of a text, without the marks a plain-text rendering draws around them (table rules,
// list bullets and, for HTML, whose list numbers are drawn by the renderer rather than written
// in the page, list numbers), so two renderings of one document compare word for word.
std::vector<std::string> wordsOf(const std::string& text, bool withListNumbers = true) {
    std::vector<std::string> out;
    std::string word;
    const auto finish = [&] {
        // True for digits followed by one final full stop. In "12." the first character that is
        // not a digit is at 2, which is size - 1. In "1.2." it is at 1 instead of 3, so that stays
        // a word, as does "12" with no stop.
        const bool listNumber = word.size() > 1 && word.back() == '.' &&
                                word.find_first_not_of("0123456789") == word.size() - 1;
        // Words made up only of these rule characters are dropped, such as "-----" or a "-"
        // bullet. The em dash in the page is not among them and counts as a word. An empty word
        // also gives npos here.
        const bool drawn = word.find_first_not_of("-=+|:") == std::string::npos ||
                           word == "\xE2\x80\xA2" || // "•"
                           (listNumber && !withListNumbers);
        // Several separators in a row call this with an empty word, which must add nothing.
        if (!word.empty() && !drawn) {
            out.push_back(word);
        }
        word.clear();
    };
    // Walks over bytes, not characters. Bytes of other multi-byte characters are simply copied one
    // after another, which keeps them whole.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            finish();
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0) { // line separator
            finish();
            // The separator takes three bytes in UTF-8: two are skipped here and the third by the
            // loop's own step.
            i += 2;
        } else {
            word += c;
        }
    }
    // The last word has no separator after it when the text ends without one, so it is flushed
    // here.
    finish();
    return out;
}

// Gives each test a directory with the page and pandoc's plain-text rendering of it, which serves
// as the yardstick for the words our readers find in the other formats.
class RealWriterPayloads : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        directory_ = std::filesystem::temp_directory_path() /
                     ("murla-real-writers-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
        // The temporary stream is closed at the end of this statement, so the page is fully on
        // disk before pandoc opens it.
        std::ofstream(page()) << kPage;
        plain_ =
            pandoc(page(), {"-f", "html", "-t", "plain", "--wrap=none"}, directory_ / "page.txt");
        if (!plain_.ran) {
            // Skipping in SetUp keeps the test body from running with an empty yardstick. TearDown
            // still runs and removes the directory.
            GTEST_SKIP() << "pandoc is not installed (scripts/bootstrap installs it)";
        }
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path page() const { return directory_ / "page.html"; }

    std::filesystem::path directory_;
    Converted plain_;
};

TEST_F(RealWriterPayloads, ConverterWrittenRtfReadsAsTheConvertersOwnPlainText) {
    // "-s" asks for a standalone document with its RTF header, where pandoc would otherwise write
    // only a fragment.
    const auto rtf = pandoc(page(), {"-f", "html", "-t", "rtf", "-s"}, directory_ / "page.rtf");
    ASSERT_TRUE(rtf.ran);
    const auto text = readRtf(rtf.output);
    // List numbers are compared too, since both the RTF and the plain rendering carry them as
    // text.
    EXPECT_EQ(wordsOf(text.utf8()), wordsOf(plain_.output));

    // The word comparison treats tabs, spaces and line breaks alike, so the tabs between cells,
    // and the non-ASCII letters next to them, need this check of their own.
    const auto cells = text.string().find(u"cell one\tcell two\t\u00FCn\u00EFc\u00F6d\u00E9");
    EXPECT_NE(cells, std::u16string::npos) << text.utf8();
    const auto link = text.attributesAt(text.string().find(u"this page")).link;
    EXPECT_EQ(link, (LinkAttribute{LinkAttribute::Kind::url, "https://example.com/b"}));
}

TEST_F(RealWriterPayloads, RealHtmlReadsAsTheConvertersOwnPlainText) {
    // The page is read directly here, with no converter in between. Only the yardstick comes from
    // pandoc.
    const auto text = readHtml(kPage);
    // The flag is needed on the yardstick alone: its "1." and "2." have no counterpart in the text
    // read from the page.
    EXPECT_EQ(wordsOf(text.utf8()), wordsOf(plain_.output, false));
    EXPECT_NE(text.string().find(u"third row\t12\tlast"), std::u16string::npos) << text.utf8();

    // The converter's own HTML output of the page reads the same.
    const auto html = pandoc(page(), {"-f", "html", "-t", "html", "-s"}, directory_ / "out.html");
    ASSERT_TRUE(html.ran);
    EXPECT_EQ(wordsOf(readHtml(html.output).utf8()), wordsOf(plain_.output, false));
}

} // namespace
} // namespace murla
