#include "base/JsonWriter.hpp"

#include "base/Unicode.hpp"

#include <charconv>
#include <cmath>

namespace murla {

namespace {

// 2^53: below it every integral double prints exactly as a plain integer.
constexpr double kTwoTo53 = 9007199254740992.0;

void appendStringLiteral(std::string& out, std::string_view text, bool escapeSlash) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (!unicode::isValidUtf8(text)) {
        throw EncodingError("cannot encode a string that is not valid UTF-8");
    }
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Runs of bytes that need no escape are copied in one go; long texts are mostly such runs.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of multi-byte characters pass through: non-ASCII text is written as UTF-8.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') {
            continue;
        }
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += escapeSlash ? "\\/" : "/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
            break;
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
    out.push_back('"');
}

template <class Number> void appendNumber(std::string& out, Number value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        throw EncodingError("cannot encode a non-finite number");
    }
    char buffer[64];
    std::to_chars_result result;
    if (value == std::trunc(value) && std::fabs(value) < kTwoTo53) {
        // Whole values as plain integers: "3", "1000000000000000", never "3.0" or "1e+15".
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    } else {
        // Shortest text that reads back to the same double.
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    out.append(buffer, result.ptr);
}

} // namespace

void JsonWriter::newline(std::size_t depth) {
    if (options_.pretty) {
        out_.push_back('\n');
        out_.append(depth * 2, ' ');
    }
}

// An array element goes on a line of its own after a comma; an object member's value follows
// its key, which did that already.
void JsonWriter::beginValue() {
    if (!open_.empty() && open_.back().array) {
        if (open_.back().written++ > 0) {
            out_.push_back(',');
        }
        newline(open_.size());
    }
}

void JsonWriter::open(char bracket, bool array) {
    beginValue();
    out_.push_back(bracket);
    open_.push_back(Open{0, array});
}

// An empty container closes on the same line: "{}", "[]".
void JsonWriter::close(char bracket) {
    const bool empty = open_.back().written == 0;
    open_.pop_back();
    if (!empty) {
        newline(open_.size());
    }
    out_.push_back(bracket);
}

void JsonWriter::beginObject() {
    open('{', false);
}

void JsonWriter::endObject() {
    close('}');
}

void JsonWriter::beginArray() {
    open('[', true);
}

void JsonWriter::endArray() {
    close(']');
}

void JsonWriter::key(std::string_view name) {
    if (open_.back().written++ > 0) {
        out_.push_back(',');
    }
    newline(open_.size());
    appendStringLiteral(out_, name, options_.escapeSlash);
    out_ += options_.pretty ? ": " : ":";
}

void JsonWriter::null() {
    beginValue();
    out_ += "null";
}

void JsonWriter::boolean(bool value) {
    beginValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::integer(std::int64_t value) {
    beginValue();
    appendNumber(out_, value);
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    beginValue();
    appendNumber(out_, value);
}

void JsonWriter::number(double value) {
    beginValue();
    appendDouble(out_, value);
}

void JsonWriter::string(std::string_view value) {
    beginValue();
    appendStringLiteral(out_, value, options_.escapeSlash);
}

} // namespace murla
