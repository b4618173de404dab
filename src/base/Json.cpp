/*
 * Turns JSON text into documents, documents into typed values, and documents back into text.
 * parseJson lets the library's parser send its events to a DocumentBuilder, which grows the tree.
 * A JsonReader then points at one value of that tree and hands out further readers for members and
 * elements, with the path extended for error messages. In the other direction Encoder walks a
 * document recursively and drives a JsonWriter. Both directions share the limit kMaxDepth. Readers
 * own no JSON, so the document must stay alive and unchanged while they are in use.
 */
#include "base/Json.hpp"

#include "base/JsonWriter.hpp"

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

// Containers nested deeper than this are refused on both sides, so that no walk over outside input
// can exhaust the stack; no format of ours comes anywhere near it.
constexpr int kMaxDepth = 512;

// 2^63 as a double: the first whole value that no longer fits a signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Names the kind of a value for error messages. It never shows the value itself: a string may
// hold a token or user text.
const char* describe(const OrderedJson& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    // Signed and unsigned differ only in how the library stores a whole number, so a message makes
    // no difference between them.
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

// One body serves Json and OrderedJson, whose members merely iterate in a different order.
template <class J> class Encoder {
public:
    explicit Encoder(JsonEncodeOptions options) : writer_(options) {}

    std::string run(const J& value) {
        write(value);
        return writer_.take();
    }

private:
    void write(const J& value) {
        // This check bounds the recursion of write and writeObject. Only containers count: a
        // scalar inside the innermost permitted container still passes, while even an empty array
        // there is refused.
        if (value.is_structured() && writer_.depth() >= kMaxDepth) {
            throw EncodingError("cannot encode a document nested this deeply");
        }
        switch (value.type()) {
        case nlohmann::json::value_t::null:
            writer_.null();
            break;
        case nlohmann::json::value_t::boolean:
            writer_.boolean(value.template get<bool>());
            break;
        case nlohmann::json::value_t::number_integer:
            writer_.integer(value.template get<std::int64_t>());
            break;
        // Kept apart from the signed case, because a value above 9223372036854775807 does not fit
        // std::int64_t: 18446744073709551615 would come out as -1.
        case nlohmann::json::value_t::number_unsigned:
            writer_.unsignedInteger(value.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            writer_.number(value.template get<double>());
            break;
        case nlohmann::json::value_t::string:
            writer_.string(value.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::array:
            writer_.beginArray();
            for (const auto& element : value) {
                write(element);
            }
            writer_.endArray();
            break;
        case nlohmann::json::value_t::object:
            writeObject(value);
            break;
        default:
            throw EncodingError("cannot encode binary or discarded JSON values");
        }
    }

    // Collects pointers to keys and values, so sorting swaps small pairs and copies no part of the
    // document. They stay valid because the object is not changed before the loop below has used
    // them.
    void writeObject(const J& value) {
        std::vector<std::pair<const std::string*, const J*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            members.emplace_back(&it.key(), &it.value());
        }
        // Makes a difference for OrderedJson only, since a Json already iterates in key order.
        // Keys are unique within an object, so the unstable sort still gives one fixed result.
        if (writer_.options().sortKeys) {
            // std::string compares as unsigned bytes, which is the order canonical forms need.
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        writer_.beginObject();
        for (const auto& [key, member] : members) {
            writer_.key(*key);
            write(*member);
        }
        writer_.endObject();
    }

    JsonWriter writer_;
};

// The member read with `read`, or nothing when it is missing or null.
template <class Read>
auto readOptional(const JsonReader& reader, std::string_view key, Read read)
    -> std::optional<std::invoke_result_t<Read, const JsonReader&>> {
    // A present value of the wrong type still throws out of `read`; only a missing or null member
    // gives nullopt. std::invoke accepts both a lambda and a member function pointer such as
    // &JsonReader::asInt64.
    if (auto member = reader.find(key)) {
        return std::invoke(read, *member);
    }
    return std::nullopt;
}

// Builds the document while the parser reads it, one container at a time, and stops the parse
// at the first container that would open deeper than kMaxDepth: nothing of a deeper document is
// ever built, and the parser itself keeps its nesting on the heap, so no input can reach the
// stack. Of a repeated key the last value counts, in the place of the first.
class DocumentBuilder {
public:
    using number_integer_t = OrderedJson::number_integer_t;
    using number_unsigned_t = OrderedJson::number_unsigned_t;
    using number_float_t = OrderedJson::number_float_t;
    using string_t = OrderedJson::string_t;
    using binary_t = OrderedJson::binary_t;

    // The parser stops at the first event that returns false. add returns the address of a stored
    // value, which is not null, so a scalar lets the parse go on.
    bool null() { return add(nullptr) != nullptr; }
    bool boolean(bool value) { return add(value) != nullptr; }
    bool number_integer(number_integer_t value) { return add(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return add(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return add(value) != nullptr; }
    bool string(string_t& value) { return add(std::move(value)) != nullptr; }
    // JSON text has no binary values; the parser's interface asks for the method all the same.
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(OrderedJson::object()); }
    // The parser reports a key right before its value, so the name only has to be held until the
    // next add.
    bool key(string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(OrderedJson::array()); }
    bool end_array() { return close(); }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception&) {
        // Syntax errors arrive here as an argument instead of being thrown. Just the position is
        // kept, for parseJson to put in its message.
        errorByte_ = position;
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    std::size_t errorByte() const { return errorByte_; }
    OrderedJson take() { return std::move(root_); }

private:
    // Where the value went, so that a container can be filled in place.
    OrderedJson* add(OrderedJson value) {
        // With no container open, the value is the document itself. A top-level scalar ends here,
        // and so does the outermost container, which open then makes the parent of what follows.
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        OrderedJson& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // operator[] appends a null member for a new key and finds the existing one for a repeated
        // key. {"a":1,"b":2,"a":3} therefore gives a = 3 followed by b = 2.
        OrderedJson& member = parent[key_];
        member = std::move(value);
        return &member;
    }

    bool open(OrderedJson container) {
        // With 512 containers open, the 513th is refused before it is added. The flag lets
        // parseJson tell this stop from a syntax error, as both end the parse with false.
        if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            tooDeep_ = true;
            return false;
        }
        // add has to run before the push, as it does here as an argument: it takes open_.back() as
        // the parent, which must still be the enclosing container.
        open_.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    OrderedJson root_;
    // The containers still open, innermost last. Each points into its parent, which takes no new
    // member while it is open.
    std::vector<OrderedJson*> open_;
    // One slot is enough despite nesting: add uses the key of a nested object before that object's
    // own keys overwrite it, and the outer object gets a new key before its next value.
    string_t key_;
    bool tooDeep_ = false;
    std::size_t errorByte_ = 0;
};

} // namespace

// --- errors ---------------------------------------------------------------------------------

DecodingError::DecodingError(std::string path, std::string problem)
    : std::runtime_error(path.empty() ? problem : path + ": " + problem), path_(std::move(path)),
      problem_(std::move(problem)) {}

// --- reader ---------------------------------------------------------------------------------

JsonReader::JsonReader(const OrderedJson& value, std::string path)
    : value_(&value), path_(std::move(path)) {}

// Does not return, which is why functions such as asInt64 can end in a call to it without a return
// statement.
void JsonReader::fail(const std::string& problem) const {
    throw DecodingError(path_, problem);
}

void JsonReader::expectObject() const {
    if (!value_->is_object()) {
        fail(expected("an object", *value_));
    }
}

// Under the path "entries[2]" the key "sha256" gives "entries[2].sha256"; at the root the key
// stands alone, without a leading dot.
std::string JsonReader::memberPath(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string JsonReader::asString() const {
    if (!value_->is_string()) {
        fail(expected("a string", *value_));
    }
    return value_->get<std::string>();
}

Text JsonReader::asText() const {
    return Text(asString());
}

bool JsonReader::asBool() const {
    if (!value_->is_boolean()) {
        fail(expected("a boolean", *value_));
    }
    return value_->get<bool>();
}

// Accepts the three ways the library stores a number, each with its own range check, so that no
// conversion wraps around.
std::int64_t JsonReader::asInt64() const {
    switch (value_->type()) {
    case nlohmann::json::value_t::number_integer:
        return value_->get<std::int64_t>();
    // The parser stores whole numbers without a minus sign as unsigned, so a plain 5 takes this
    // branch. 9223372036854775808 is one past the signed maximum and fails.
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
        // Infinity equals its own truncation, so the comparison alone would let it through.
        if (!std::isfinite(value) || value != std::trunc(value)) {
            fail("expected an integer, found a number with a fraction");
        }
        // The bounds are uneven because -2^63 fits and 2^63 does not. Comparing with the largest
        // std::int64_t instead would round that to 2^63 as a double and admit 2^63 itself, whose
        // cast is undefined.
        if (value < -kTwoTo63 || value >= kTwoTo63) {
            fail("integer out of range");
        }
        return static_cast<std::int64_t>(value);
    }
    default:
        fail(expected("an integer", *value_));
    }
}

// Inherits the rules of asInt64, so 3.0 reads as 3 here too. The range is checked before
// narrowing: 2147483648 fails instead of turning negative.
std::int32_t JsonReader::asInt32() const {
    const std::int64_t value = asInt64();
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        fail("integer out of range for 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

double JsonReader::asDouble() const {
    if (!value_->is_number()) {
        fail(expected("a number", *value_));
    }
    // Integers are converted as well, and beyond 2^53 they may round: 9007199254740993 reads as
    // 9007199254740992.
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
    // The largest float is 2^128 - 2^104 and the next step would be 2^128, so the limit is the
    // midpoint, which a double holds exactly. The midpoint itself rounds to infinity, hence >= and
    // not >.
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
        // Elements are numbered from 0 and refer into the document without copying it. The third
        // element under "entries" gets the path "entries[2]".
        elements.emplace_back(element, path_ + "[" + std::to_string(index++) + "]");
    }
    return elements;
}

Timestamp JsonReader::asIso8601Strict() const {
    // A value that is not a string fails inside asString with a type message; the message below is
    // for strings that do not parse.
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

bool JsonReader::has(std::string_view key) const {
    return find(key).has_value();
}

JsonReader JsonReader::at(std::string_view key) const {
    expectObject();
    const auto it = value_->find(std::string(key));
    if (it == value_->end()) {
        // Thrown directly, not through fail, because fail would name this object's path and not
        // that of the member looked for.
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
    // Missing and null are treated alike here, and has and the optional readers build on that;
    // contains alone tells the two apart.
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

std::optional<std::vector<std::string>>
JsonReader::optionalStringArray(std::string_view key) const {
    // Only the list as a whole may be absent. A null inside it is an element of the wrong type, so
    // ["a", null] fails at index 1.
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
    // Takes the strict form, as requireIso8601 does. For the tolerant one, call asIso8601Tolerant
    // on the reader that find or at returns.
    return readOptional(*this, key, &JsonReader::asIso8601Strict);
}

// --- parsing --------------------------------------------------------------------------------

OrderedJson parseJson(std::string_view text) {
    DocumentBuilder builder;
    bool parsed = false;
    try {
        // With the library's default arguments, comments and any text after the document are
        // errors.
        parsed = OrderedJson::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception&) {
        throw DecodingError("", "malformed JSON");
    }
    // Has to come before the test of `parsed`, which is false in this case too. No error position
    // was reported then, so the other message would point at byte 0.
    if (builder.tooDeep()) {
        throw DecodingError("", "JSON nested too deeply");
    }
    if (!parsed) {
        // The library's own message quotes the text it read last, which may be a secret.
        throw DecodingError("", "malformed JSON at byte " + std::to_string(builder.errorByte()));
    }
    return builder.take();
}

OrderedJson parseJsonObjectOrArray(std::string_view text) {
    OrderedJson document = parseJson(text);
    // A text such as 42 is a valid document for parseJson and is turned away only here.
    if (!document.is_object() && !document.is_array()) {
        throw DecodingError("", "malformed JSON: the text must be an object or an array");
    }
    return document;
}

// --- encoding -------------------------------------------------------------------------------

std::string encodeJson(const OrderedJson& value, JsonEncodeOptions options) {
    return Encoder<OrderedJson>(options).run(value);
}

std::string encodeJson(const Json& value, JsonEncodeOptions options) {
    return Encoder<Json>(options).run(value);
}

OrderedJson jsonFloat(float value) {
    if (!std::isfinite(value)) {
        // Left as is so that encoding refuses it like any other non-finite number.
        return static_cast<double>(value);
    }
    char buffer[64];
    // Goes through text to reach the double whose shortest form equals the float's: 0.1f is
    // written as "0.1" and read back as the double 0.1, which the encoder prints as 0.1. A direct
    // cast would keep the float's rounding error as extra digits. The shortest text of a float is
    // far below 64 characters, so the buffer cannot run out.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

std::string jsonStringLiteral(std::string_view text, bool escapeSlash) {
    // With no container open the writer adds no comma or line break, so the result is the literal
    // alone. Invalid UTF-8 throws EncodingError, as in encodeJson.
    JsonWriter out({.escapeSlash = escapeSlash});
    out.string(text);
    return out.take();
}

OrderedJson toOrdered(const Json& value) {
    // Members arrive in the sorted order of the Json; an earlier insertion order cannot be
    // recovered from it.
    return OrderedJson(value);
}

Json toSorted(const OrderedJson& value) {
    // Drops the insertion order, so toOrdered(toSorted(x)) returns the same members sorted by key.
    return Json(value);
}

} // namespace murla
