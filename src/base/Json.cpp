#include "base/Json.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

namespace murla {

namespace {

// Deeper documents are refused on both sides so that no walk over outside input can exhaust the
// stack; no format of ours comes anywhere near this.
constexpr int kMaxDepth = 512;

// 2^63 as a double: the first whole value that no longer fits a signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;
// 2^53: below it every integral double prints exactly as a plain integer.
constexpr double kTwoTo53 = 9007199254740992.0;

// Names the kind of a value for error messages. It never shows the value itself: a string may
// hold a token or user text.
const char* describe(const OrderedJson& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "an integer";
    case nlohmann::json::value_t::number_float:
        return "a number";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::array:
        return "an array";
    case nlohmann::json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

std::string expected(const char* what, const OrderedJson& found) {
    return std::string("expected ") + what + ", found " + describe(found);
}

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

template <class Number>
void appendNumber(std::string& out, Number value) {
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

template <class J>
class Encoder {
public:
    explicit Encoder(JsonEncodeOptions options) : options_(options) {}

    std::string run(const J& value) {
        write(value, 0);
        return std::move(out_);
    }

private:
    void newline(int depth) {
        if (options_.pretty) {
            out_.push_back('\n');
            out_.append(static_cast<std::size_t>(depth) * 2, ' ');
        }
    }

    void write(const J& value, int depth) {
        if (depth > kMaxDepth) {
            throw EncodingError("cannot encode a document nested this deeply");
        }
        switch (value.type()) {
        case nlohmann::json::value_t::null:
            out_ += "null";
            break;
        case nlohmann::json::value_t::boolean:
            out_ += value.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::number_integer:
            appendNumber(out_, value.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            appendNumber(out_, value.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            appendDouble(out_, value.template get<double>());
            break;
        case nlohmann::json::value_t::string:
            appendStringLiteral(out_, value.template get_ref<const std::string&>(), options_.escapeSlash);
            break;
        case nlohmann::json::value_t::array:
            writeArray(value, depth);
            break;
        case nlohmann::json::value_t::object:
            writeObject(value, depth);
            break;
        default:
            throw EncodingError("cannot encode binary or discarded JSON values");
        }
    }

    void writeArray(const J& value, int depth) {
        if (value.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out_.push_back(',');
            }
            first = false;
            newline(depth + 1);
            write(element, depth + 1);
        }
        newline(depth);
        out_.push_back(']');
    }

    void writeObject(const J& value, int depth) {
        if (value.empty()) {
            out_ += "{}";
            return;
        }
        std::vector<std::pair<const std::string*, const J*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            members.emplace_back(&it.key(), &it.value());
        }
        if (options_.sortKeys) {
            // std::string compares as unsigned bytes, which is the order canonical forms need.
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) {
                out_.push_back(',');
            }
            first = false;
            newline(depth + 1);
            appendStringLiteral(out_, *key, options_.escapeSlash);
            out_ += options_.pretty ? ": " : ":";
            write(*member, depth + 1);
        }
        newline(depth);
        out_.push_back('}');
    }

    JsonEncodeOptions options_;
    std::string out_;
};

// The member read with `read`, or nothing when it is missing or null.
template <class Read>
auto readOptional(const JsonReader& reader, std::string_view key, Read read)
    -> std::optional<std::invoke_result_t<Read, const JsonReader&>> {
    if (auto member = reader.find(key)) {
        return std::invoke(read, *member);
    }
    return std::nullopt;
}

} // namespace

// --- errors ---------------------------------------------------------------------------------

DecodingError::DecodingError(std::string path, std::string problem)
    : std::runtime_error(path.empty() ? problem : path + ": " + problem), path_(std::move(path)),
      problem_(std::move(problem)) {}

// --- reader ---------------------------------------------------------------------------------

JsonReader::JsonReader(const OrderedJson& value, std::string path) : value_(&value), path_(std::move(path)) {}

void JsonReader::fail(const std::string& problem) const { throw DecodingError(path_, problem); }

void JsonReader::expectObject() const {
    if (!value_->is_object()) {
        fail(expected("an object", *value_));
    }
}

std::string JsonReader::memberPath(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string JsonReader::asString() const {
    if (!value_->is_string()) {
        fail(expected("a string", *value_));
    }
    return value_->get<std::string>();
}

Text JsonReader::asText() const { return Text(asString()); }

bool JsonReader::asBool() const {
    if (!value_->is_boolean()) {
        fail(expected("a boolean", *value_));
    }
    return value_->get<bool>();
}

std::int64_t JsonReader::asInt64() const {
    switch (value_->type()) {
    case nlohmann::json::value_t::number_integer:
        return value_->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto value = value_->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail("integer out of range");
        }
        return static_cast<std::int64_t>(value);
    }
    case nlohmann::json::value_t::number_float: {
        // Some writers put whole numbers as 3.0; those are integers all the same.
        const double value = value_->get<double>();
        if (!std::isfinite(value) || value != std::trunc(value)) {
            fail("expected an integer, found a number with a fraction");
        }
        if (value < -kTwoTo63 || value >= kTwoTo63) {
            fail("integer out of range");
        }
        return static_cast<std::int64_t>(value);
    }
    default:
        fail(expected("an integer", *value_));
    }
}

std::int32_t JsonReader::asInt32() const {
    const std::int64_t value = asInt64();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        fail("integer out of range for 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

double JsonReader::asDouble() const {
    if (!value_->is_number()) {
        fail(expected("a number", *value_));
    }
    const double value = value_->get<double>();
    if (!std::isfinite(value)) {
        fail("number out of range");
    }
    return value;
}

float JsonReader::asFloat() const {
    const double value = asDouble();
    // Values just past the largest float still round to it ("3.4028235e38" is how that float is
    // written); only values that would round to infinity are out of range.
    static const double kFloatOverflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (std::fabs(value) >= kFloatOverflow) {
        fail("number out of range for a 32-bit float");
    }
    return static_cast<float>(value);
}

std::vector<JsonReader> JsonReader::asArray() const {
    if (!value_->is_array()) {
        fail(expected("an array", *value_));
    }
    std::vector<JsonReader> elements;
    elements.reserve(value_->size());
    std::size_t index = 0;
    for (const auto& element : *value_) {
        elements.emplace_back(element, path_ + "[" + std::to_string(index++) + "]");
    }
    return elements;
}

Timestamp JsonReader::asIso8601Strict() const {
    if (auto time = parseIso8601Strict(asString())) {
        return *time;
    }
    fail("expected an ISO 8601 date-time in whole seconds");
}

Timestamp JsonReader::asIso8601Tolerant() const {
    if (auto time = parseIso8601Tolerant(asString())) {
        return *time;
    }
    fail("expected an ISO 8601 date-time");
}

bool JsonReader::contains(std::string_view key) const {
    expectObject();
    return value_->contains(std::string(key));
}

bool JsonReader::has(std::string_view key) const { return find(key).has_value(); }

JsonReader JsonReader::at(std::string_view key) const {
    expectObject();
    const auto it = value_->find(std::string(key));
    if (it == value_->end()) {
        throw DecodingError(memberPath(key), "required key is missing");
    }
    if (it->is_null()) {
        throw DecodingError(memberPath(key), "required key is null");
    }
    return JsonReader(*it, memberPath(key));
}

std::optional<JsonReader> JsonReader::find(std::string_view key) const {
    expectObject();
    const auto it = value_->find(std::string(key));
    if (it == value_->end() || it->is_null()) {
        return std::nullopt;
    }
    return JsonReader(*it, memberPath(key));
}

std::vector<std::string> JsonReader::requireStringArray(std::string_view key) const {
    return requireArray<std::string>(key, [](const JsonReader& r) { return r.asString(); });
}

std::vector<Text> JsonReader::requireTextArray(std::string_view key) const {
    return requireArray<Text>(key, [](const JsonReader& r) { return r.asText(); });
}

std::optional<std::vector<std::string>> JsonReader::optionalStringArray(std::string_view key) const {
    return optionalArray<std::string>(key, [](const JsonReader& r) { return r.asString(); });
}

std::optional<std::string> JsonReader::optionalString(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asString);
}

std::optional<Text> JsonReader::optionalText(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asText);
}

std::optional<bool> JsonReader::optionalBool(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asBool);
}

std::optional<std::int64_t> JsonReader::optionalInt64(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asInt64);
}

std::optional<std::int32_t> JsonReader::optionalInt32(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asInt32);
}

std::optional<double> JsonReader::optionalDouble(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asDouble);
}

std::optional<float> JsonReader::optionalFloat(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asFloat);
}

std::optional<Timestamp> JsonReader::optionalIso8601(std::string_view key) const {
    return readOptional(*this, key, &JsonReader::asIso8601Strict);
}

// --- parsing --------------------------------------------------------------------------------

OrderedJson parseJson(std::string_view text) {
    bool tooDeep = false;
    const OrderedJson::parser_callback_t watchDepth = [&tooDeep](int depth, OrderedJson::parse_event_t,
                                                                 OrderedJson&) {
        tooDeep = tooDeep || depth > kMaxDepth;
        return true;
    };
    OrderedJson document;
    try {
        document = OrderedJson::parse(text, watchDepth);
    } catch (const nlohmann::json::parse_error& error) {
        // The library's own message quotes the text it read last, which may be a secret.
        throw DecodingError("", "malformed JSON at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        throw DecodingError("", "malformed JSON");
    }
    if (tooDeep) {
        throw DecodingError("", "JSON nested too deeply");
    }
    return document;
}

// --- encoding -------------------------------------------------------------------------------

std::string encodeJson(const OrderedJson& value, JsonEncodeOptions options) {
    return Encoder<OrderedJson>(options).run(value);
}

std::string encodeJson(const Json& value, JsonEncodeOptions options) { return Encoder<Json>(options).run(value); }

OrderedJson jsonFloat(float value) {
    if (!std::isfinite(value)) {
        // Left as is so that encoding refuses it like any other non-finite number.
        return static_cast<double>(value);
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

std::string jsonStringLiteral(std::string_view text, bool escapeSlash) {
    std::string out;
    out.reserve(text.size() + 2);
    appendStringLiteral(out, text, escapeSlash);
    return out;
}

OrderedJson toOrdered(const Json& value) { return OrderedJson(value); }

Json toSorted(const OrderedJson& value) { return Json(value); }

} // namespace murla
