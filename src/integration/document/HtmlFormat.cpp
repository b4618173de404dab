/*
 * Converts between HTML and AttributedString, using libxml2 to parse. Reading walks the node tree
 * depth first and hands each element a copy of its parent's style, so formatting ends with the
 * element that set it. Block edges and table cells only raise flags; resolveBreak turns them into
 * a line feed or tab just before the next piece of content is appended. Writing emits each run
 * with its own set of nested tags, and uses data attributes for attachments that the reader
 * understands.
 */
#include "integration/document/HtmlFormat.hpp"

#include "base/Crypto.hpp"
#include "base/Unicode.hpp"
#include "integration/document/RichPayloadCodecError.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

namespace murla {

namespace {

// Bounds the recursion in visit. A node at depth 200 is still read; one at 201 makes the whole
// document malformed instead of being cut off.
constexpr std::size_t kMaxDepth = 200;
// Shared by applyTag and writeHtml, so both sides must change together. The value "wrapper"
// announces a file wrapper; the reader takes other values, including the "plain" that the writer
// emits, as an attachment without one.
constexpr std::string_view kAttachmentKey = "data-murla-attachment";
constexpr std::string_view kNameKey = "data-murla-name";
constexpr std::string_view kContentsKey = "data-murla-contents";

[[noreturn]] void malformed() {
    throw RichPayloadCodecError(RichPayloadCodecError::Case::malformedPayload);
}

// Lets unique_ptr free the parsed tree, also when malformed() throws in the middle of the walk.
struct DocumentCloser {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Nothing means the attribute is absent, while an empty string means it is there without a value.
// The name is copied to get a terminating null, and xmlGetProp returns an allocated string that
// the caller has to free with xmlFree.
std::optional<std::string> attribute(const xmlNode* node, std::string_view name) {
    const std::string key(name);
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(key.c_str()));
    if (!value) {
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

bool isOneOf(std::string_view tag, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), tag) != names.end();
}

std::string unquote(std::string text) {
    text = unicode::trim(text);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

// Contents of a data: URL in Base64; anything else (a remote or file URL) gives nothing.
std::optional<Bytes> dataUrlContents(std::string_view url) {
    if (lower(url.substr(0, 5)) != "data:") {
        return std::nullopt;
    }
    // The marker is looked for only ahead of the comma, so the payload cannot supply it. For
    // "data:image/png;base64,AAEC" the part "AAEC" is decoded, giving the bytes 0, 1 and 2.
    const auto comma = url.find(',');
    if (comma == std::string_view::npos ||
        lower(url.substr(0, comma)).find(";base64") == std::string::npos) {
        return std::nullopt;
    }
    return crypto::base64Decode(url.substr(comma + 1));
}

// The formatting in force at one point of the tree. It is passed down by value, so a change made
// for one element reaches its descendants but not its siblings.
struct Style {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool monospace = false;
    bool preserveSpace = false;
    std::optional<std::string> family;
    std::optional<LinkAttribute> link;
    std::optional<AttachmentAttribute> attachment;

    TextAttributes attributes() const {
        TextAttributes out;
        // Text without a trait or family gets no font at all, rather than a font with everything
        // off, because the two compare as different attributes.
        if (bold || italic || monospace || family) {
            out.font = FontAttribute{family, bold, italic, monospace};
        }
        if (underline) {
            out.underlineStyle = 1;
        }
        if (strike) {
            out.strikethroughStyle = 1;
        }
        out.link = link;
        out.attachment = attachment;
        return out;
    }

    // The declarations of an inline style attribute that we keep.
    void applyCss(std::string_view css) {
        std::size_t start = 0;
        while (start <= css.size()) {
            // A missing semicolon makes the declaration run to the end. The start then moves to
            // one past the size, which ends the loop; it has to move before the continue below, or
            // a declaration without a colon would repeat forever.
            const auto end = std::min(css.find(';', start), css.size());
            const std::string_view declaration = css.substr(start, end - start);
            start = end + 1;
            const auto colon = declaration.find(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            const std::string property = lower(unicode::trim(declaration.substr(0, colon)));
            const std::string value = lower(unicode::trim(declaration.substr(colon + 1)));
            if (property == "font-family") {
                // Taken again from the declaration because value is already in lower case and
                // family names keep theirs. From "'Courier New', monospace" the first entry
                // remains, without its quotes: Courier New.
                const std::string raw = unicode::trim(declaration.substr(colon + 1));
                family = unquote(raw.substr(0, raw.find(',')));
            } else if (property == "font-weight") {
                // Assigned rather than only switched on, so "font-weight: normal" cancels bold
                // inherited from an outer element. The other properties work the same way;
                // "text-decoration: none" clears both underline and strikethrough.
                bold = isOneOf(value, {"bold", "bolder", "600", "700", "800", "900"});
            } else if (property == "font-style") {
                italic = value == "italic" || value == "oblique";
            } else if (property == "text-decoration" || property == "text-decoration-line") {
                underline = value.find("underline") != std::string::npos;
                strike = value.find("line-through") != std::string::npos;
            } else if (property == "white-space") {
                preserveSpace = isOneOf(value, {"pre", "pre-wrap", "pre-line", "break-spaces"});
            }
        }
    }
};

// Serves one document: the output is moved out at the end, and the flags and row counters describe
// the current position in that walk.
class HtmlReader {
public:
    AttributedString read(std::string_view html) {
        if (html.empty()) {
            return {};
        }
        // htmlReadMemory takes the length as an int, so a larger size would not survive the cast.
        if (html.size() > static_cast<std::size_t>(INT_MAX)) {
            malformed();
        }
        // The encoding is given explicitly, so the parser need not guess it from the document.
        // NONET forbids network access, and errors are silenced because the parser repairs broken
        // markup as it goes.
        std::unique_ptr<xmlDoc, DocumentCloser> document(htmlReadMemory(
            html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
            HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT));
        if (!document) {
            malformed();
        }
        for (const xmlNode* node = document->children; node; node = node->next) {
            visit(node, Style{}, 0);
        }
        return std::move(output_);
    }

private:
    // Appends the content of a node and its descendants in document order. Comments, doctypes and
    // other nodes that are neither text nor elements add nothing.
    void visit(const xmlNode* node, const Style& inherited, std::size_t depth) {
        if (depth > kMaxDepth) {
            malformed();
        }
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            text(reinterpret_cast<const char*>(node->content ? node->content : BAD_CAST ""),
                 inherited);
            return;
        }
        if (node->type != XML_ELEMENT_NODE) {
            return;
        }
        const std::string tag = lower(reinterpret_cast<const char*>(node->name));
        // The whole subtree is skipped, so scripts, style sheets and the title do not end up in
        // the text.
        if (isOneOf(tag, {"head", "script", "style", "title", "template", "noscript"})) {
            return;
        }
        const bool block =
            isOneOf(tag, {"p",          "div",     "h1", "h2",     "h3",      "h4",      "h5",
                          "h6",         "li",      "ul", "ol",     "dl",      "dt",      "dd",
                          "blockquote", "pre",     "tr", "table",  "section", "article", "header",
                          "footer",     "address", "hr", "figure", "main",    "nav",     "aside"});
        // Raised here and again after the children. Being a flag, it merges adjoining edges:
        // "<div><p>a</p></div><p>b</p>" passes several but yields "a", one line feed and "b".
        if (block) {
            breakPending_ = true;
        }
        if (tag == "br") {
            // Settles an earlier block edge first; the line feed of the br itself is then added
            // unconditionally, so two in a row leave an empty line.
            resolveBreak();
            append(u"\n", inherited.attributes());
            return;
        }
        // Cells of a row are separated by a tab, as a table's plain-text export separates them;
        // the row itself is a block.
        if ((tag == "td" || tag == "th") && !rowCells_.empty() && rowCells_.back()++ > 0) {
            // The post-increment gives 0 for the first cell of a row, which therefore gets no tab
            // in front. Cells outside a row are ignored, as there is no counter to read.
            cellPending_ = true;
        }
        if (tag == "tr") {
            // One counter per open row, so a table nested in a cell does not disturb the count of
            // the outer row. The matching pop follows the children.
            rowCells_.push_back(0);
        }
        Style style = inherited;
        applyTag(tag, node, style);
        if (tag == "img") {
            image(node, style);
            return;
        }
        for (const xmlNode* child = node->children; child; child = child->next) {
            visit(child, style, depth + 1);
        }
        if (tag == "tr") {
            rowCells_.pop_back();
        }
        if (block) {
            breakPending_ = true;
        }
    }

    // The order matters: the tag sets its defaults first, then the style attribute may override
    // them. A "b" element with "font-weight: normal" ends up not bold.
    static void applyTag(const std::string& tag, const xmlNode* node, Style& style) {
        if (tag == "b" || tag == "strong") {
            style.bold = true;
        } else if (isOneOf(tag, {"i", "em", "cite", "var", "dfn"})) {
            style.italic = true;
        } else if (tag == "u" || tag == "ins") {
            style.underline = true;
        } else if (isOneOf(tag, {"s", "strike", "del"})) {
            style.strike = true;
        } else if (isOneOf(tag, {"code", "tt", "kbd", "samp"})) {
            style.monospace = true;
        } else if (isOneOf(tag, {"pre", "textarea", "listing", "xmp", "plaintext"})) {
            style.monospace = true;
            style.preserveSpace = true;
        } else if (tag == "a") {
            // Without a usable href the link inherited from an outer element stays in force.
            if (auto href = attribute(node, "href"); href && !href->empty()) {
                style.link = LinkAttribute{LinkAttribute::Kind::url, std::move(*href)};
            }
        } else if (tag == "font") {
            if (auto face = attribute(node, "face")) {
                style.family = unquote(face->substr(0, face->find(',')));
            }
        }
        if (auto css = attribute(node, "style")) {
            style.applyCss(*css);
        }
        if (auto kind = attribute(node, kAttachmentKey)) {
            AttachmentAttribute attachment;
            if (*kind == "wrapper") {
                FileWrapper wrapper;
                wrapper.preferredFilename = attribute(node, kNameKey);
                if (auto contents = attribute(node, kContentsKey)) {
                    wrapper.regularFileContents = crypto::base64Decode(*contents);
                    // Undecodable contents under our own key reject the document, whereas an image
                    // source that gives no data merely leaves the attachment without a file.
                    if (!wrapper.regularFileContents) {
                        malformed();
                    }
                }
                attachment.fileWrapper = std::move(wrapper);
            }
            style.attachment = std::move(attachment);
        }
    }

    // An image is an attachment character; only inline data gives it contents.
    void image(const xmlNode* node, Style style) {
        // An attachment from our own key, on the image or inherited, takes precedence over the
        // source.
        if (!style.attachment) {
            AttachmentAttribute attachment;
            const auto source = attribute(node, "src");
            if (auto contents = source ? dataUrlContents(*source) : std::nullopt) {
                attachment.fileWrapper =
                    FileWrapper{attribute(node, kNameKey), std::move(contents)};
            }
            style.attachment = std::move(attachment);
        }
        resolveBreak();
        // U+FFFC is the object replacement character, the single unit of text that carries the
        // attachment.
        append(u"\uFFFC", style.attributes());
    }

    void text(std::string_view utf8, const Style& style) {
        std::u16string units = unicode::toUtf16(utf8);
        if (!style.preserveSpace) {
            // Runs of white space read as one space, and none at the start of a line.
            std::u16string collapsed;
            // The character a space would follow: the last one kept from this node, else the last
            // of the output. A pending break or tab, or empty output, counts as the start of a
            // line and gives nothing, so the space is dropped. Looking into the output also
            // collapses spaces across elements: "a " followed by " b" in a bold element reads "a
            // b".
            const auto previous = [&]() -> std::optional<char16_t> {
                if (!collapsed.empty()) {
                    return collapsed.back();
                }
                if (breakPending_ || cellPending_ || output_.length() == 0) {
                    return std::nullopt;
                }
                return output_.string().back();
            };
            for (const char16_t unit : units) {
                // A no-break space is not listed and so survives collapsing.
                const bool space = unit == u' ' || unit == u'\t' || unit == u'\n' ||
                                   unit == u'\r' || unit == u'\f';
                if (!space) {
                    collapsed += unit;
                } else if (const auto before = previous();
                           before && *before != u' ' && *before != u'\n' && *before != u'\t') {
                    collapsed += u' ';
                }
            }
            units = std::move(collapsed);
        }
        // Returns before resolveBreak, so white space between two blocks leaves their pending
        // break for the next real content.
        if (units.empty()) {
            return;
        }
        resolveBreak();
        append(units, style.attributes());
    }

    // A block boundary becomes one line feed, and only between pieces of text.
    void resolveBreak() {
        if (output_.length() > 0) {
            const char16_t last = output_.string().back();
            if (breakPending_ && last != u'\n') {
                output_.append(u"\n", TextAttributes{});
            } else if (!breakPending_ && cellPending_ && last != u'\n' && last != u'\t') {
                output_.append(u"\t", TextAttributes{});
            }
        }
        breakPending_ = false;
        cellPending_ = false;
    }

    void append(std::u16string_view units, const TextAttributes& attributes) {
        output_.append(units, attributes);
    }

    AttributedString output_;
    bool breakPending_ = false;
    bool cellPending_ = false;
    std::vector<int> rowCells_; // cells seen so far in each open table row
};

// Works byte by byte, which suits UTF-8 because the bytes of multi-byte characters never equal
// these ASCII ones. Each input byte is handled once, so the ampersand of an inserted entity is not
// escaped again. Quotes need replacing only inside attribute values.
void appendEscaped(std::string& out, std::string_view utf8, bool inAttribute) {
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += inAttribute ? "&quot;" : "\"";
            break;
        case '\r':
            // Parsers turn a raw carriage return into a line feed.
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

AttributedString readHtml(std::string_view html) {
    // A function-local static is initialised once even with several threads, so the parser is set
    // up before the first document is read.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    return HtmlReader().read(html);
}

std::string writeHtml(const AttributedString& text) {
    // The pre-wrap style is what applyCss turns into preserveSpace on reading; without it repeated
    // spaces, tabs and line feeds in the text would collapse.
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>"
                      "<div style=\"white-space: pre-wrap\">";
    for (const auto& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        std::vector<std::string> closing;
        // Records the end tag along with the start tag, so that the reversed loop below closes
        // them in nesting order: bold italic "hi" becomes "<b><i>hi</i></b>".
        const auto open = [&](const std::string& tag, const std::string& attributes = "") {
            out += "<" + tag + attributes + ">";
            closing.push_back("</" + tag + ">");
        };
        const auto quoted = [](std::string_view name, std::string_view value) {
            std::string attribute = " " + std::string(name) + "=\"";
            appendEscaped(attribute, value, true);
            return attribute + "\"";
        };
        // A number is no link destination and is left out. URLs and texts both become an href,
        // which the reader returns as kind url.
        if (a.link && a.link->kind != LinkAttribute::Kind::number) {
            open("a", quoted("href", a.link->value));
        }
        if (a.font) {
            if (a.font->family) {
                open("font", quoted("face", *a.font->family));
            }
            if (a.font->bold) {
                open("b");
            }
            if (a.font->italic) {
                open("i");
            }
            if (a.font->monospace) {
                open("code");
            }
        }
        // Presence alone decides, so the style value is not kept: a 2 written here is read back as
        // 1.
        if (a.underlineStyle) {
            open("u");
        }
        if (a.strikethroughStyle) {
            open("s");
        }
        // Other objects under the attachment key write no span, and their characters appear as
        // ordinary text.
        if (a.attachment && a.attachment->isTextAttachment) {
            std::string attributes;
            if (const auto& wrapper = a.attachment->fileWrapper) {
                attributes = quoted(kAttachmentKey, "wrapper");
                if (wrapper->preferredFilename) {
                    attributes += quoted(kNameKey, *wrapper->preferredFilename);
                }
                if (wrapper->regularFileContents) {
                    attributes +=
                        quoted(kContentsKey, crypto::base64Encode(*wrapper->regularFileContents));
                }
            } else {
                attributes = quoted(kAttachmentKey, "plain");
            }
            // Opened last, so it sits closest to the text; the reader hands the attachment on to
            // the characters inside.
            open("span", attributes);
        }
        appendEscaped(out, text.utf8(run.location, run.length), false);
        for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
            out += *it;
        }
    }
    out += "</div></body></html>\n";
    return out;
}

} // namespace murla
