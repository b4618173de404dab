/*
 * Parses RTF into an attributed string in one pass and writes attributed strings as RTF. The
 * reader keeps a stack of group states: an opening brace copies the current state and a closing
 * brace drops the copy, so formatting ends with its group. Body text gathers in pending_ until
 * flush() appends it with the current attributes, which has to happen before the state changes.
 * Text of field instructions and attachments gathers in buffer_ and takes effect when its
 * destination closes. The writer gives each run a group of its own and puts attachment bytes
 * inline as hex or into the caller's files map.
 */
#include "integration/document/RtfFormat.hpp"

#include "base/Strings.hpp"
#include "base/Unicode.hpp"
#include "integration/document/RichPayloadCodecError.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace murla {

namespace {

// Groups may nest 128 deep; opening the 129th is malformed, which bounds the stack.
constexpr std::size_t kMaxGroupDepth = 128;
constexpr std::size_t kMaxControlWordLetters = 32;
// Ten digits reach at most 9999999999, so the sum in controlWord() cannot overflow its 64-bit
// integer.
constexpr std::size_t kMaxParameterDigits = 10;

[[noreturn]] void malformed() {
    throw RichPayloadCodecError(RichPayloadCodecError::Case::malformedPayload);
}

// Windows-1252 in 0x80..0x9F; the other bytes are Latin-1.
char16_t fromCodePage1252(std::uint8_t byte) {
    // Indexed by byte - 0x80, so 0x80 takes the first entry, 0x20AC. Positions without a
    // Windows-1252 character hold their own value, as 0x81 does, so each byte gives exactly one
    // code unit.
    static constexpr std::array<char16_t, 32> kHigh{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t(byte);
}

// Tells character() where the text of the current group goes: into the body, a font name, buffer_,
// or nowhere.
enum class Destination {
    text,
    skip,
    fontTable,
    fieldInstruction,
    attachmentWrapper,
    attachmentName,
    attachmentData,
    attachmentFile,
};

// Copied whole for each nested group, so a setting made inside braces reaches deeper groups but
// not the enclosing one. Attachments and fields are held as indexes because pointers into the
// reader's vectors would dangle when these grow.
struct GroupState {
    Destination destination = Destination::text;
    // -1 means no font selected; \plain goes back to it.
    int font = -1;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int unicodeSkip = 1;
    std::optional<LinkAttribute> link;
    int attachment = -1;    // index into the reader's attachments
    int field = -1;         // index into the reader's fields
    bool ignorable = false; // "\*" seen: an unknown destination word skips the group
};

struct FontEntry {
    std::u16string name;
    bool named = false; // ";" reached
    bool monospace = false;
};

// Good for one read() call: the position is not rewound and the output is moved out. The input
// view and the files map are borrowed and must outlive that call.
class RtfReader {
public:
    RtfReader(std::string_view input, const RtfAttachmentFiles* files)
        : input_(input), files_(files) {}

    // Returns at the brace that closes the first group and ignores what follows it. The prefix
    // test also makes sure that the first character opens a group, so the stack holds at least one
    // state until that return.
    AttributedString read() {
        if (input_.substr(0, 5) != "{\\rtf") {
            malformed();
        }
        while (position_ < input_.size()) {
            const char c = input_[position_++];
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                closeGroup();
                if (stack_.empty()) {
                    flush();
                    return std::move(output_);
                }
            } else if (c == '\\') {
                controlSequence();
            } else if (c != '\r' && c != '\n') {
                // The second argument marks a semicolon that stands in the input as itself. Only
                // such a one ends a font name; an escaped \'3b arrives with false and becomes part
                // of the name.
                character(fromCodePage1252(static_cast<std::uint8_t>(c)), c == ';');
            }
        }
        malformed(); // the outermost group never closed
    }

private:
    GroupState& state() {
        if (stack_.empty()) {
            malformed(); // text before the first group
        }
        return stack_.back();
    }

    void openGroup() {
        // Text before the brace has to be appended while its own group is on top of the stack.
        flush();
        if (stack_.size() >= kMaxGroupDepth) {
            malformed();
        }
        GroupState next = stack_.empty() ? GroupState{} : stack_.back();
        // The \* mark applies to the group it stands in. If nested groups inherited it, an
        // ordinary word such as \b inside them would make them skipped.
        next.ignorable = false;
        stack_.push_back(std::move(next));
        pendingSkip_ = 0;
    }

    void closeGroup() {
        flush();
        if (stack_.empty()) {
            malformed();
        }
        const GroupState closing = stack_.back();
        stack_.pop_back();
        const Destination outer = stack_.empty() ? Destination::text : stack_.back().destination;
        // Equal destinations mean a plain nested group, whose text still belongs to the outer
        // collection. In {\*\fldinst{HYPERLINK "x"}} the inner brace leaves buffer_ alone and the
        // outer one, closing into body text, stores the instruction.
        if (closing.destination != outer) {
            finishDestination(closing);
        }
        pendingSkip_ = 0;
    }

    // The outermost group of a destination closed: its collected text takes effect.
    void finishDestination(const GroupState& closing) {
        const std::string collected = unicode::toUtf8(buffer_);
        buffer_.clear();
        FileWrapper* wrapper = closing.attachment >= 0
                                   ? wrapperOf(static_cast<std::size_t>(closing.attachment))
                                   : nullptr;
        switch (closing.destination) {
        case Destination::fieldInstruction:
            if (closing.field >= 0) {
                // Kept for the \fldrslt of the same field, so the instruction must close before
                // the result starts.
                fields_[static_cast<std::size_t>(closing.field)] = collected;
            }
            break;
        case Destination::attachmentName:
            if (wrapper) {
                wrapper->preferredFilename = collected;
            }
            break;
        case Destination::attachmentData:
            if (wrapper) {
                wrapper->regularFileContents = decodeHex(collected);
            }
            break;
        case Destination::attachmentFile:
            // Without a files map, or with a name it lacks, the wrapper stays without contents;
            // neither is treated as malformed.
            if (wrapper && files_) {
                if (const auto found = files_->find(collected); found != files_->end()) {
                    wrapper->regularFileContents = found->second;
                }
            }
            break;
        default:
            break;
        }
    }

    // Creates the wrapper on first use, so name and contents may come in either order. The pointer
    // leads into attachments_ and is good until the next \mattach adds an element.
    FileWrapper* wrapperOf(std::size_t attachment) {
        auto& value = attachments_[attachment];
        if (!value.fileWrapper) {
            value.fileWrapper = FileWrapper{};
        }
        return &*value.fileWrapper;
    }

    // high holds the first digit of a pair, or -1 while none is waiting. "0a ff" gives the bytes
    // 10 and 255; an odd number of digits or any character that is neither a digit nor white space
    // is malformed.
    static Bytes decodeHex(std::string_view text) {
        Bytes out;
        int high = -1;
        for (const char c : text) {
            if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
                continue;
            }
            const int value = hexDigitValue(c);
            if (value < 0) {
                malformed();
            }
            if (high < 0) {
                high = value;
            } else {
                out.push_back(static_cast<std::uint8_t>(high * 16 + value));
                high = -1;
            }
        }
        if (high >= 0) {
            malformed();
        }
        return out;
    }

    // Entered just past the backslash. A letter is left in place for controlWord() to read; any
    // other character is consumed here as a control symbol.
    void controlSequence() {
        if (position_ >= input_.size()) {
            malformed();
        }
        const char c = input_[position_];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            controlWord();
            return;
        }
        ++position_;
        switch (c) {
        case '\'': {
            if (position_ + 2 > input_.size()) {
                malformed();
            }
            const int high = hexDigitValue(input_[position_]);
            const int low = hexDigitValue(input_[position_ + 1]);
            if (high < 0 || low < 0) {
                malformed();
            }
            position_ += 2;
            // Both digits form one Windows-1252 byte: \'e9 gives 14 * 16 + 9 = 233, which is
            // U+00E9.
            character(fromCodePage1252(static_cast<std::uint8_t>(high * 16 + low)), false);
            return;
        }
        case '\\':
        case '{':
        case '}':
            character(char16_t(c), false);
            return;
        case '~':
            character(u'\u00A0', false);
            return;
        case '_':
            character(u'\u2011', false);
            return;
        case '*':
            state().ignorable = true;
            return;
        case '\n':
        case '\r':
            // An escaped line break counts as a line feed in the text, whereas bare ones are
            // dropped in read() because RTF uses them to wrap its source.
            flush();
            character(u'\n', false);
            return;
        default:
            return; // other control symbols carry nothing we keep
        }
    }

    // Splits a word into letters, an optional signed number and one delimiter. For "\b0 x" it
    // passes "b" with 0 to apply() and leaves the position at "x".
    void controlWord() {
        const std::size_t start = position_;
        while (position_ < input_.size() &&
               ((input_[position_] >= 'a' && input_[position_] <= 'z') ||
                (input_[position_] >= 'A' && input_[position_] <= 'Z'))) {
            if (position_ - start >= kMaxControlWordLetters) {
                malformed();
            }
            ++position_;
        }
        const std::string_view word = input_.substr(start, position_ - start);
        std::optional<std::int64_t> parameter;
        bool negative = false;
        if (position_ < input_.size() && input_[position_] == '-') {
            negative = true;
            ++position_;
        }
        const std::size_t digitsStart = position_;
        std::int64_t value = 0;
        while (position_ < input_.size() && input_[position_] >= '0' && input_[position_] <= '9') {
            if (position_ - digitsStart >= kMaxParameterDigits) {
                malformed();
            }
            value = value * 10 + (input_[position_] - '0');
            ++position_;
        }
        if (position_ > digitsStart) {
            parameter = negative ? -value : value;
        } else if (negative) {
            malformed();
        }
        // One space belongs to the word as its end; a second one is text.
        if (position_ < input_.size() && input_[position_] == ' ') {
            ++position_;
        }
        apply(word, parameter);
    }

    void apply(std::string_view word, std::optional<std::int64_t> parameter) {
        // Text read so far must get the attributes that held before this word changes them.
        flush();
        GroupState& s = state();
        // For switches such as \b, a missing parameter or any number but 0 turns the setting on,
        // and \b0 turns it off.
        const bool on = !parameter || *parameter != 0;
        if (word != "u") {
            pendingSkip_ = 0;
        }
        // Has to precede the ignorable test, or a known destination written after \*, such as
        // {\*\fldinst ...}, would be skipped as unknown.
        if (startsDestination(word, s)) {
            return;
        }
        if (s.ignorable) {
            // For {\*\foo bar} the word foo is unknown, so the group becomes a skipped one and
            // character() drops "bar".
            s.destination = Destination::skip;
            return;
        }
        if (word == "u") {
            if (parameter) {
                const std::int64_t unit = *parameter < 0 ? *parameter + 65536 : *parameter;
                if (unit >= 0 && unit <= 0xFFFF) {
                    character(static_cast<char16_t>(unit), false);
                }
            }
            pendingSkip_ = s.unicodeSkip;
        } else if (word == "uc") {
            s.unicodeSkip =
                parameter ? static_cast<int>(std::clamp<std::int64_t>(*parameter, 0, 8)) : 1;
        } else if (word == "bin") {
            // Binary data is not kept; the declared length must stay inside the input.
            const std::int64_t length = parameter.value_or(0);
            // position_ never exceeds the input size, so the subtraction cannot wrap. The
            // delimiter space is already consumed, so the data starts right here; it must be
            // jumped over because its bytes may look like braces or backslashes.
            if (length < 0 || static_cast<std::uint64_t>(length) > input_.size() - position_) {
                malformed();
            }
            position_ += static_cast<std::size_t>(length);
        } else if (word == "f") {
            // The same word defines a font inside the font table and selects one elsewhere.
            // Defining a number again replaces the earlier entry.
            if (s.destination == Destination::fontTable) {
                currentFont_ = parameter.value_or(0);
                fonts_[currentFont_] = FontEntry{};
            } else {
                s.font =
                    static_cast<int>(std::clamp<std::int64_t>(parameter.value_or(0), -1, 1 << 30));
            }
        } else if (word == "fmodern" && s.destination == Destination::fontTable) {
            // RTF uses \fmodern for fixed-pitch families, and writeRtf() puts it out for monospace
            // fonts.
            if (const auto found = fonts_.find(currentFont_); found != fonts_.end()) {
                found->second.monospace = true;
            }
        } else if (word == "b") {
            s.bold = on;
        } else if (word == "i") {
            s.italic = on;
        } else if (word == "ul") {
            s.underline = on;
        } else if (word == "ulnone") {
            s.underline = false;
        } else if (word == "strike") {
            s.strike = on;
        } else if (word == "plain") {
            // Resets character formatting alone; the link and the attachment of the group stay.
            s.bold = s.italic = s.underline = s.strike = false;
            s.font = -1;
        } else if (word == "field") {
            // Groups inside the field inherit this index, so \fldinst fills the slot that \fldrslt
            // later reads. A nested field gets a slot of its own.
            fields_.emplace_back();
            s.field = static_cast<int>(fields_.size() - 1);
        } else if (word == "fldrslt") {
            s.destination = Destination::text;
            if (s.field >= 0) {
                // An instruction that is empty or not a hyperlink leaves the link as inherited,
                // and the result text is kept either way.
                if (auto url = hyperlinkTarget(fields_[static_cast<std::size_t>(s.field)])) {
                    s.link = LinkAttribute{LinkAttribute::Kind::url, std::move(*url)};
                }
            }
        } else if (word == "cell" || word == "nestcell") {
            endCell();
        } else if (word == "row" || word == "nestrow") {
            endRow();
        } else if (word == "mattach") {
            // From here on, text in this group carries the new attachment; the flush at the top of
            // apply() has already put out the text before it.
            attachments_.emplace_back();
            s.attachment = static_cast<int>(attachments_.size() - 1);
        } else if (const auto mapped = symbol(word)) {
            character(*mapped, false);
            // Must follow the character() call, which clears the flag for each body character it
            // stores.
            if (word == "par" && s.destination == Destination::text) {
                paragraphBreakLast_ = true;
            }
        }
    }

    // Table cells read as their plain-text export does: cells of a row separated by a tab, each
    // row ending in a line break. The paragraph mark that closes a cell's last paragraph belongs
    // to the cell, so it does not also break the line.
    void endCell() {
        // The separator is only counted here and written by character() once more text comes, so
        // endRow() can still cancel the last one. "a\cell b\cell\row" gives "a", then a tab with
        // "b", and the row ends as "a\tb\n".
        if (state().destination != Destination::text) {
            return;
        }
        dropTrailingParagraphBreak();
        ++pendingCellSeparators_;
    }

    void endRow() {
        if (state().destination != Destination::text) {
            return;
        }
        dropTrailingParagraphBreak();
        pendingCellSeparators_ = 0; // no separator after the last cell
        // Going through character() leaves paragraphBreakLast_ false, so the next \cell does not
        // take this line break for a paragraph mark and remove it.
        character(u'\n', false);
    }

    // The flush in apply() may already have moved the line feed of the \par into output_, so both
    // places are examined. A single mark is removed: "a\par\par\cell" keeps the first line break.
    void dropTrailingParagraphBreak() {
        if (!paragraphBreakLast_) {
            return;
        }
        paragraphBreakLast_ = false;
        if (!pending_.empty()) {
            if (pending_.back() == u'\n') {
                pending_.pop_back();
            }
        } else if (output_.length() > 0 && output_.string().back() == u'\n') {
            output_.replaceCharacters(output_.length() - 1, 1, u"");
        }
    }

    // Destination words; true when `word` was one.
    bool startsDestination(std::string_view word, GroupState& s) {
        // The contents of these groups are not body text. They can appear without \*, so unless
        // they are listed here, style names or document information would be read into the body.
        static constexpr std::array kSkipped{
            "colortbl",     "stylesheet", "info",     "pict",      "header",
            "footer",       "headerl",    "headerr",  "headerf",   "footerl",
            "footerr",      "footerf",    "footnote", "listtable", "listoverridetable",
            "revtbl",       "generator",  "xmlnstbl", "themedata", "colorschememapping",
            "latentstyles", "datastore",  "object",   "shppict",   "nonshppict",
            "filetbl",      "rsidtbl",    "mmathPr"};
        const auto set = [&](Destination destination) {
            s.destination = destination;
            // All collecting destinations share buffer_, so a new one must start with it empty.
            buffer_.clear();
            return true;
        };
        if (word == "fonttbl") {
            return set(Destination::fontTable);
        }
        if (word == "fldinst") {
            return set(Destination::fieldInstruction);
        }
        // These words count only inside a \mattach group, because their values need an attachment
        // to go to.
        if (s.attachment >= 0) {
            if (word == "mattachwrapper") {
                wrapperOf(static_cast<std::size_t>(s.attachment));
                return set(Destination::attachmentWrapper);
            }
            if (word == "mattachname") {
                return set(Destination::attachmentName);
            }
            if (word == "mattachdata") {
                return set(Destination::attachmentData);
            }
            if (word == "mattachfile") {
                return set(Destination::attachmentFile);
            }
        }
        for (const char* skipped : kSkipped) {
            if (word == skipped) {
                return set(Destination::skip);
            }
        }
        return false;
    }

    // A word not listed gives nothing, and apply() then ignores it. \line maps to U+2028 and \par
    // to a line feed, which keeps the two kinds of break distinct; appendEscaped() maps both back.
    static std::optional<char16_t> symbol(std::string_view word) {
        static constexpr std::array<std::pair<std::string_view, char16_t>, 11> kSymbols{{
            {"par", u'\n'},
            {"line", u'\u2028'},
            {"tab", u'\t'},
            {"emdash", u'\u2014'},
            {"endash", u'\u2013'},
            {"bullet", u'\u2022'},
            {"lquote", u'\u2018'},
            {"rquote", u'\u2019'},
            {"ldblquote", u'\u201C'},
            {"rdblquote", u'\u201D'},
            {"emspace", u'\u2003'},
        }};
        for (const auto& [name, unit] : kSymbols) {
            if (word == name) {
                return unit;
            }
        }
        return std::nullopt;
    }

    // The target of a HYPERLINK field instruction: HYPERLINK "url" or HYPERLINK url.
    static std::optional<std::string> hyperlinkTarget(std::string_view instruction) {
        const std::string trimmed = unicode::trim(instruction);
        constexpr std::string_view kKeyword = "HYPERLINK";
        // The length test also turns away the bare keyword, which has no target.
        if (trimmed.size() <= kKeyword.size() ||
            trimmed.compare(0, kKeyword.size(), kKeyword) != 0) {
            return std::nullopt;
        }
        std::string_view rest(trimmed);
        rest.remove_prefix(kKeyword.size());
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        std::string_view target;
        if (!rest.empty() && rest.front() == '"') {
            rest.remove_prefix(1);
            // Without a closing quote find() returns npos, and the target runs to the end of the
            // instruction.
            target = rest.substr(0, rest.find('"'));
        } else {
            target = rest.substr(0, rest.find(' '));
        }
        // A leading backslash is a field switch and not an address: HYPERLINK \l "top" yields the
        // target \l and therefore no link.
        if (target.empty() || target.front() == '\\') {
            return std::nullopt;
        }
        return std::string(target);
    }

    // Takes each literal or escaped character and each symbol word, and sends it where the current
    // group's destination says. Fallback characters are counted off first, whatever the
    // destination.
    void character(char16_t unit, bool literalSemicolon) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        GroupState& s = state();
        switch (s.destination) {
        case Destination::text:
            // The separators of cells that ended before this text, with its attributes.
            pending_.append(static_cast<std::size_t>(std::exchange(pendingCellSeparators_, 0)),
                            u'\t');
            pending_ += unit;
            paragraphBreakLast_ = false;
            return;
        case Destination::fontTable:
            // A name ends at its first literal semicolon; what follows it, or comes before any \f
            // has created the entry, is dropped.
            if (const auto found = fonts_.find(currentFont_);
                found != fonts_.end() && !found->second.named) {
                if (literalSemicolon) {
                    found->second.named = true;
                } else {
                    found->second.name += unit;
                }
            }
            return;
        case Destination::fieldInstruction:
        case Destination::attachmentName:
        case Destination::attachmentData:
        case Destination::attachmentFile:
            buffer_ += unit;
            return;
        case Destination::skip:
        case Destination::attachmentWrapper:
            return;
        }
    }

    // Appends the pending text with the attributes of the current group.
    void flush() {
        // Returning early also guards the access to the top of the stack below: read() calls this
        // once more after the last group is popped, when there is no state left but closeGroup()
        // has already emptied pending_.
        if (pending_.empty()) {
            return;
        }
        const GroupState& s = stack_.back();
        TextAttributes attributes;
        const auto font = fonts_.find(s.font);
        // Bold or italic text gets a font attribute even when no known font is selected; its
        // family then stays unset.
        if (font != fonts_.end() || s.bold || s.italic) {
            FontAttribute value;
            value.bold = s.bold;
            value.italic = s.italic;
            if (font != fonts_.end()) {
                const std::string name = unicode::trim(unicode::toUtf8(font->second.name));
                if (!name.empty()) {
                    value.family = name;
                }
                value.monospace = font->second.monospace;
            }
            attributes.font = std::move(value);
        }
        if (s.underline) {
            attributes.underlineStyle = 1;
        }
        if (s.strike) {
            attributes.strikethroughStyle = 1;
        }
        attributes.link = s.link;
        if (s.attachment >= 0) {
            // Copies the attachment as it is now, so its name and contents must come before the
            // text it belongs to, the order in which writeRtf() puts them.
            attributes.attachment = attachments_[static_cast<std::size_t>(s.attachment)];
        }
        output_.append(pending_, attributes);
        pending_.clear();
    }

    std::string_view input_;
    const RtfAttachmentFiles* files_;
    std::size_t position_ = 0;
    std::vector<GroupState> stack_;
    std::map<std::int64_t, FontEntry> fonts_;
    std::int64_t currentFont_ = 0;
    // Slots are added and never removed, so the indexes held in group states stay valid for the
    // whole read.
    std::vector<std::string> fields_;
    std::vector<AttachmentAttribute> attachments_;
    std::u16string buffer_;           // text of the destination being collected
    std::u16string pending_;          // body text not yet appended
    int pendingSkip_ = 0;             // fallback characters still to skip after \u
    int pendingCellSeparators_ = 0;   // cells ended since the last body text
    bool paragraphBreakLast_ = false; // the last body character was a \par
    AttributedString output_;
};

// --- Writing -----------------------------------------------------------------------------------

void appendEscaped(std::string& out, std::u16string_view text, bool fontName) {
    for (const char16_t unit : text) {
        switch (unit) {
        case u'\\':
            out += "\\\\";
            break;
        case u'{':
            out += "\\{";
            break;
        case u'}':
            out += "\\}";
            break;
        case u'\n':
            // The line feed ends the control word and is dropped on reading; \tab and \line use a
            // space for the same purpose.
            out += "\\par\n";
            break;
        case u'\t':
            out += "\\tab ";
            break;
        case u'\u2028':
            out += "\\line ";
            break;
        default:
            // A plain semicolon would end the name in the font table, so it is written as a hex
            // escape, which the reader adds to the name.
            if (unit == u';' && fontName) {
                out += "\\'3b";
            } else if (unit >= 0x20 && unit < 0x7F) {
                out += static_cast<char>(unit);
            } else {
                out += "\\u" + std::to_string(static_cast<std::int16_t>(unit)) + "?";
            }
        }
    }
}

// Writes the high half of each byte first, as decodeHex() expects: 0x4A becomes "4a".
std::string hexEncodeBytes(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

// Bold and italic are left out because they are written with each run, so runs that differ in
// nothing else share one font table entry.
struct FontKey {
    std::optional<std::string> family;
    bool monospace = false;
    bool operator==(const FontKey&) const = default;
};

} // namespace

AttributedString readRtf(std::string_view rtf, const RtfAttachmentFiles* files) {
    return RtfReader(rtf, files).read();
}

// Goes over the runs twice: the font table stands before the body, so the first pass must collect
// every font before any run is written. Entries already in the files map are kept unless a new
// attachment has the same name.
std::string writeRtf(const AttributedString& text, RtfAttachmentFiles* files) {
    const auto runs = text.runs();
    std::vector<FontKey> fonts;
    const auto fontIndex = [&](const FontAttribute& font) -> std::optional<std::size_t> {
        // A font with neither family nor monospace needs no table entry; its run gets no \f but
        // can still be bold or italic.
        if (!font.family && !font.monospace) {
            return std::nullopt;
        }
        const FontKey key{font.family, font.monospace};
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            if (fonts[i] == key) {
                return i;
            }
        }
        fonts.push_back(key);
        return fonts.size() - 1;
    };
    // Called to fill the list; in the body pass the same call finds the index given here, so the
    // table and the \f numbers agree.
    for (const auto& run : runs) {
        if (run.attributes.font) {
            fontIndex(*run.attributes.font);
        }
    }

    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\n{\\fonttbl";
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + std::to_string(i) + (fonts[i].monospace ? "\\fmodern " : "\\fnil ");
        appendEscaped(out, unicode::toUtf16(fonts[i].family.value_or("")), true);
        out += ";}";
    }
    out += "}\n";

    std::size_t attachmentNumber = 0;
    for (const auto& run : runs) {
        const TextAttributes& a = run.attributes;
        // A link of the number kind is not written; its run comes out as plain formatted text.
        const bool linked = a.link && a.link->kind != LinkAttribute::Kind::number;
        if (linked) {
            out += "{\\field{\\*\\fldinst{HYPERLINK \"";
            appendEscaped(out, unicode::toUtf16(a.link->value), false);
            out += "\"}}{\\fldrslt ";
        }
        out += "{";
        if (a.font) {
            if (const auto index = fontIndex(*a.font)) {
                out += "\\f" + std::to_string(*index);
            }
            // Switches are only ever turned on, because the run's own group ends them at its
            // closing brace.
            out += a.font->bold ? "\\b" : "";
            out += a.font->italic ? "\\i" : "";
        }
        out += a.underlineStyle ? "\\ul" : "";
        out += a.strikethroughStyle ? "\\strike" : "";
        if (a.attachment && a.attachment->isTextAttachment) {
            out += "\\mattach";
            if (const auto& wrapper = a.attachment->fileWrapper) {
                out += "{\\*\\mattachwrapper";
                if (wrapper->preferredFilename) {
                    out += "{\\*\\mattachname ";
                    appendEscaped(out, unicode::toUtf16(*wrapper->preferredFilename), false);
                    out += "}";
                }
                if (wrapper->regularFileContents && files) {
                    // Numbers rise only for attachments stored in the map, so names run
                    // attachment-0, attachment-1 and so on; the reader looks the bytes up under
                    // the same name.
                    const std::string entry = "attachment-" + std::to_string(attachmentNumber++);
                    (*files)[entry] = *wrapper->regularFileContents;
                    out += "{\\*\\mattachfile " + entry + "}";
                } else if (wrapper->regularFileContents) {
                    out +=
                        "{\\*\\mattachdata " + hexEncodeBytes(*wrapper->regularFileContents) + "}";
                }
                out += "}";
            }
        }
        // A control word needs a space to end it; after a brace a space would be text.
        if (out.back() != '{' && out.back() != '}') {
            out += " ";
        }
        appendEscaped(out, std::u16string_view(text.string()).substr(run.location, run.length),
                      false);
        out += "}";
        if (linked) {
            out += "}}";
        }
        // Wraps the source between runs; the reader drops bare line breaks, so this adds no text.
        out += "\n";
    }
    out += "}";
    return out;
}

} // namespace murla
