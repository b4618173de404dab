#pragma once

// One table-driven check of the presence rules every wire record follows. A test gives a sample
// document holding every key of the record (optional ones included, in the order the encoder
// writes them) and the presence of each key, and the runner derives the cases:
//   - the sample decodes and re-encodes to exactly the same document;
//   - a required key that is missing, null or of another JSON type fails the whole record, and
//     the error names the key's path;
//   - an optional key that is missing or null reads as absent (the record re-encodes to the
//     sample without that key), and one of another JSON type fails the record;
//   - an integer key also refuses a boolean and a number with a fraction;
//   - a foreign key added to every object of the sample, nested ones included, changes nothing.
// Keys are JSON pointers into the sample ("/transparency/request_hash", "/attempts/0/status").
// Every top-level key of the sample must have a rule, so a new field cannot go untested; nested
// keys are listed where the nesting itself is worth checking.
//
// Failure messages name keys and cases only, never the values of the documents.

#include "base/Json.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla::test {

struct WireKey {
    std::string pointer;
    bool required = true;
    // The value is a map from names to values: its members are data, not keys, so no foreign key
    // is added inside it.
    bool map = false;
};

inline WireKey requiredKey(std::string pointer) {
    return {std::move(pointer), true, false};
}
inline WireKey optionalKey(std::string pointer) {
    return {std::move(pointer), false, false};
}
inline WireKey optionalMapKey(std::string pointer) {
    return {std::move(pointer), false, true};
}

// The record under test, seen through its JSON coding.
struct WireCodec {
    // Decodes the document as the record (throws DecodingError) and encodes the result again.
    std::function<OrderedJson(const OrderedJson&)> roundTrip;
    // Decodes both documents and compares the two records.
    std::function<bool(const OrderedJson&, const OrderedJson&)> decodeEqual;
};

// The top-level keys of an encoded record in the order written: lets a test pin a record's exact
// keys without printing values that may be credentials.
inline std::vector<std::string> jsonKeys(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

void expectWireContract(const WireCodec& codec, std::string_view sample,
                        const std::vector<WireKey>& keys);

template <JsonDecodable T> WireCodec wireCodecFor() {
    return WireCodec{
        [](const OrderedJson& document) { return toJson(JsonReader(document).as<T>()); },
        [](const OrderedJson& a, const OrderedJson& b) {
            return JsonReader(a).as<T>() == JsonReader(b).as<T>();
        },
    };
}

template <JsonDecodable T>
void expectWireContract(std::string_view sample, const std::vector<WireKey>& keys) {
    expectWireContract(wireCodecFor<T>(), sample, keys);
}

} // namespace murla::test
