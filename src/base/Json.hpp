#pragma once

// Strict JSON decoding and exact JSON encoding on top of nlohmann/json.
//
// Decoding goes through JsonReader, which remembers the key path of the value it wraps so that a
// missing or mistyped key throws DecodingError naming the whole path ("entries[2].sha256").
// Presence rules: `require*` needs the key present, non-null and of its type; `optional*`
// reads a missing or null key as absent, and fails on a present value of the wrong type.
//
// Each record has a pair of free functions found by argument-dependent lookup:
//     nlohmann::ordered_json toJson(const Record&);
//     void fromJson(const JsonReader&, Record&);
// and JsonReader::require<Record>(key) / optional<Record>(key) / requireArray<Record>(key) use
// them.
//
// Encoding goes through encodeJson with explicit options; it never writes "null" for absent
// optionals (encoders simply don't add the key).

#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class DecodingError : public std::runtime_error {
public:
    DecodingError(std::string path, std::string problem);
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }

private:
    std::string path_;
    std::string problem_;
};

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
concept JsonDecodable = requires(const JsonReader& reader, T& out) {
    fromJson(reader, out);
};

class JsonReader {
public:
    // The reader keeps a reference: the document must outlive it.
    explicit JsonReader(const OrderedJson& value, std::string path = "");

    const OrderedJson& value() const { return *value_; }
    const std::string& path() const { return path_; }

    // --- this value -----------------------------------------------------------------------
    bool isNull() const { return value_->is_null(); }
    bool isObject() const { return value_->is_object(); }
    void expectObject() const; // throws unless an object
    std::string asString() const;
    Text asText() const;
    bool asBool() const;
    // Whole numbers only: booleans, strings and numbers with a fraction fail; 3.0 is 3.
    std::int64_t asInt64() const;
    std::int32_t asInt32() const;
    // Any JSON number (integers included); booleans and strings fail.
    double asDouble() const;
    float asFloat() const;
    std::vector<JsonReader> asArray() const;
    Timestamp asIso8601Strict() const;
    Timestamp asIso8601Tolerant() const;
    template <RawValueEnum E> E asEnum() const {
        if constexpr (JsonDecodable<E>) {
            // An enumeration with a decoder of its own (legacy values, its own message) keeps it
            // wherever it is read.
            return as<E>();
        }
        const std::string raw = asString();
        if (auto parsed = parseEnum<E>(raw)) {
            return *parsed;
        }
        // The text itself stays out of the message: a wrong field may hold anything.
        fail("unknown value for this enumeration");
    }
    template <JsonDecodable T> T as() const {
        T out{};
        fromJson(*this, out);
        return out;
    }

    // --- members of this object (each fails with "expected an object" on other values) ----
    // Present (even when null).
    bool contains(std::string_view key) const;
    // Present and not null.
    bool has(std::string_view key) const;
    // The member; missing or null fails.
    JsonReader at(std::string_view key) const;
    // The member, or nothing when missing or null.
    std::optional<JsonReader> find(std::string_view key) const;

    std::string requireString(std::string_view key) const { return at(key).asString(); }
    Text requireText(std::string_view key) const { return at(key).asText(); }
    bool requireBool(std::string_view key) const { return at(key).asBool(); }
    std::int64_t requireInt64(std::string_view key) const { return at(key).asInt64(); }
    std::int32_t requireInt32(std::string_view key) const { return at(key).asInt32(); }
    double requireDouble(std::string_view key) const { return at(key).asDouble(); }
    float requireFloat(std::string_view key) const { return at(key).asFloat(); }
    Timestamp requireIso8601(std::string_view key) const { return at(key).asIso8601Strict(); }
    template <RawValueEnum E> E requireEnum(std::string_view key) const {
        return at(key).asEnum<E>();
    }
    template <JsonDecodable T> T require(std::string_view key) const { return at(key).as<T>(); }
    std::vector<std::string> requireStringArray(std::string_view key) const;
    std::vector<Text> requireTextArray(std::string_view key) const;
    template <class T, class Decode>
    std::vector<T> requireArray(std::string_view key, Decode decode) const {
        std::vector<T> out;
        for (const auto& element : at(key).asArray()) {
            out.push_back(decode(element));
        }
        return out;
    }
    template <JsonDecodable T> std::vector<T> requireArray(std::string_view key) const {
        return requireArray<T>(key, [](const JsonReader& r) { return r.as<T>(); });
    }

    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<Text> optionalText(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    std::optional<std::int64_t> optionalInt64(std::string_view key) const;
    std::optional<std::int32_t> optionalInt32(std::string_view key) const;
    std::optional<double> optionalDouble(std::string_view key) const;
    std::optional<float> optionalFloat(std::string_view key) const;
    std::optional<Timestamp> optionalIso8601(std::string_view key) const;
    template <RawValueEnum E> std::optional<E> optionalEnum(std::string_view key) const {
        if (auto member = find(key)) {
            return member->asEnum<E>();
        }
        return std::nullopt;
    }
    template <JsonDecodable T> std::optional<T> optional(std::string_view key) const {
        if (auto member = find(key)) {
            return member->as<T>();
        }
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> optionalStringArray(std::string_view key) const;
    template <class T, class Decode>
    std::optional<std::vector<T>> optionalArray(std::string_view key, Decode decode) const {
        if (!has(key)) {
            return std::nullopt;
        }
        return requireArray<T>(key, decode);
    }
    template <JsonDecodable T>
    std::optional<std::vector<T>> optionalArray(std::string_view key) const {
        if (!has(key)) {
            return std::nullopt;
        }
        return requireArray<T>(key);
    }

    // Throws DecodingError at this reader's path.
    [[noreturn]] void fail(const std::string& problem) const;

private:
    std::string memberPath(std::string_view key) const;

    const OrderedJson* value_;
    std::string path_;
};

// Parses a document; malformed JSON throws DecodingError with an empty path. Invalid UTF-8 in
// strings is an error.
OrderedJson parseJson(std::string_view text);

// As parseJson, for formats whose text must be an object or an array: a bare number, string,
// boolean or null at the top level is refused as malformed (DecodingError with an empty path).
OrderedJson parseJsonObjectOrArray(std::string_view text);

template <JsonDecodable T> T decodeJson(std::string_view text) {
    const OrderedJson document = parseJson(text);
    return JsonReader(document).as<T>();
}

struct JsonEncodeOptions {
    bool escapeSlash = true; // "/" written as "\/" (the default encoder of the design)
    bool sortKeys = false;   // sorted by key bytes; otherwise insertion order
    bool pretty = false;     // two-space indentation
};

// Writes numbers in the shortest form that reads back to the same value (integral doubles
// without a fraction); a non-finite number or invalid UTF-8 throws EncodingError.
std::string encodeJson(const OrderedJson& value, JsonEncodeOptions options = {});
std::string encodeJson(const Json& value, JsonEncodeOptions options = {});

// A JSON number that prints as the shortest text of a 32-bit float ("0.1", not
// "0.10000000149011612"). Use it when encoding float fields.
OrderedJson jsonFloat(float value);

// The text as one JSON string literal, quotes included.
std::string jsonStringLiteral(std::string_view text, bool escapeSlash);

// Encoding helpers for dates and enumerations.
inline OrderedJson jsonIso8601(Timestamp time) {
    return formatIso8601(time);
}
template <RawValueEnum E> OrderedJson jsonEnum(E value) {
    return std::string(rawValue(value));
}
// A list of texts as a JSON array of strings, in order.
inline OrderedJson jsonTextArray(const std::vector<Text>& texts) {
    OrderedJson array = OrderedJson::array();
    for (const auto& text : texts) {
        array.push_back(text.str());
    }
    return array;
}

// Converts between the two nlohmann document types (key order of a Json is sorted).
OrderedJson toOrdered(const Json& value);
Json toSorted(const OrderedJson& value);

} // namespace murla
