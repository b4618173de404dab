/*
 * Derives decoding cases from one sample document and a table of key rules, and runs each through
 * the codec under test. Every case edits its own copy of the sample, so cases do not affect one
 * another. ContractRun judges the outcome: refused with the right path, re-encoded to a given
 * document, or decoded to an equal record. Failures are mostly non-fatal, so one run can report
 * several broken keys; only a sample that is not an object stops it early.
 */
#include "support/WireContract.hpp"

#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <set>

namespace murla::test {
namespace {

using Pointer = OrderedJson::json_pointer;

// Must not be a real key of a record, since addForeignKeys would overwrite that member.
constexpr const char* kForeignKey = "zz_foreign_key_for_test";

// The path a DecodingError names for the value at `pointer` ("fallback.attempts[0].status").
std::string readerPath(const OrderedJson& sample, const std::string& pointer) {
    std::string path;
    const OrderedJson* node = &sample;
    std::string rest = pointer;
    // Each round takes one token off the front. "/attempts/0/status" gives "attempts", then
    // "attempts[0]" because the node reached is an array, then "attempts[0].status". The pointer
    // must exist in the sample, which the caller checks first.
    while (!rest.empty()) {
        rest.erase(0, 1);
        const auto slash = rest.find('/');
        const std::string token = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        if (node->is_array()) {
            path += "[" + token + "]";
            node = &(*node)[std::stoul(token)];
        } else {
            path += (path.empty() ? "" : ".") + token;
            node = &(*node)[token];
        }
    }
    return path;
}

// Values of another JSON type than `value`; an integer also gets the values an integer field
// must refuse although they are numbers or number-like.
std::vector<OrderedJson> wrongTypedValues(const OrderedJson& value) {
    // The result depends on the sample's own value, so a null there yields no cases at all.
    switch (value.type()) {
    case OrderedJson::value_t::string:
        return {7};
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
        return {"7", true, 1.5};
    case OrderedJson::value_t::number_float:
        // No integer here: whether a fractional field accepts a whole number is left unchecked.
        return {"7.5", true};
    case OrderedJson::value_t::boolean:
        return {1, "true"};
    case OrderedJson::value_t::object:
        return {"x", OrderedJson::array()};
    case OrderedJson::value_t::array:
        return {"x", OrderedJson::object()};
    default:
        return {};
    }
}

// `at` is the JSON pointer of `value`, with "" for the root, so it can be compared with the
// pointers in `maps`. A match skips the whole subtree, including objects nested in the map's
// values.
void addForeignKeys(OrderedJson& value, const std::set<std::string>& maps, const std::string& at) {
    if (maps.count(at) != 0) {
        return;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            addForeignKeys(it.value(), maps, at + "/" + it.key());
        }
        // Added after the loop, so the walk neither enters the new member nor has its iterators
        // invalidated by the insertion.
        value[kForeignKey] = {{"nested", {1, nullptr, "x"}}};
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            addForeignKeys(value[i], maps, at + "/" + std::to_string(i));
        }
    }
}

// Keeps references only, so the codec and the sample must outlive it.
class ContractRun {
public:
    ContractRun(const WireCodec& codec, const OrderedJson& sample)
        : codec_(codec), sample_(sample) {}

    void expectSampleRoundTrips() {
        SCOPED_TRACE("sample round trip");
        expectReencodesTo(sample_, sample_);
    }

    void expectRefused(const OrderedJson& document, const std::string& path, const char* what) {
        SCOPED_TRACE(std::string(what) + " at " + path);
        try {
            codec_.roundTrip(document);
            ADD_FAILURE() << "the record decoded although it should not";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path(), path) << "the error names another key";
        } catch (const std::exception&) {
            ADD_FAILURE() << "decoding threw something other than DecodingError";
        }
    }

    void expectReencodesTo(const OrderedJson& document, const OrderedJson& expected) {
        try {
            const OrderedJson encoded = codec_.roundTrip(document);
            // Comparing the encoded texts makes member order count as well as values.
            if (encodeJson(encoded) != encodeJson(expected)) {
                ADD_FAILURE() << "the record re-encodes differently: "
                              << differences(encoded, expected);
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << "decoding failed: " << describe(error);
        }
    }

    void expectSameRecord(const OrderedJson& document) {
        try {
            EXPECT_TRUE(codec_.decodeEqual(document, sample_)) << "the record differs";
        } catch (const std::exception& error) {
            ADD_FAILURE() << "decoding failed: " << describe(error);
        }
    }

private:
    // Where two documents differ, by operation and key path only.
    static std::string differences(const OrderedJson& actual, const OrderedJson& expected) {
        // The patch turns actual into expected: "add /x" means the encoder left x out, "remove /x"
        // that it wrote one too many. The patch also carries values, which are not printed.
        const OrderedJson patch = OrderedJson::diff(actual, expected);
        if (patch.empty()) {
            return "same members, written in another order";
        }
        std::string out;
        for (const auto& operation : patch) {
            out += "\n  " + operation.at("op").get<std::string>() + " " +
                   operation.at("path").get<std::string>();
        }
        return out;
    }

    // A DecodingError's message holds a path and a problem, never a value.
    static std::string describe(const std::exception& error) {
        if (dynamic_cast<const DecodingError*>(&error) != nullptr) {
            return error.what();
        }
        // The text of another exception might quote a value, so it is withheld.
        return "an exception other than DecodingError";
    }

    const WireCodec& codec_;
    const OrderedJson& sample_;
};

} // namespace

void expectWireContract(const WireCodec& codec, std::string_view sampleText,
                        const std::vector<WireKey>& keys) {
    const OrderedJson sample = parseJson(sampleText);
    ASSERT_TRUE(sample.is_object()) << "the sample must be a JSON object";
    ContractRun run(codec, sample);
    run.expectSampleRoundTrips();

    std::set<std::string> listed;
    std::set<std::string> maps;
    for (const auto& key : keys) {
        listed.insert(key.pointer);
        if (key.map) {
            maps.insert(key.pointer);
        }
    }
    // Looks at top-level names only; a nested key without a rule goes unnoticed here.
    for (auto it = sample.begin(); it != sample.end(); ++it) {
        EXPECT_EQ(listed.count("/" + it.key()), 1u)
            << "the sample key \"" << it.key() << "\" has no presence rule";
    }

    for (const auto& key : keys) {
        const Pointer pointer(key.pointer);
        if (!sample.contains(pointer)) {
            ADD_FAILURE() << "the sample holds no key " << key.pointer;
            // Moves on to the next rule, as readerPath and at() below need a key that exists.
            continue;
        }
        const std::string path = readerPath(sample, key.pointer);
        const OrderedJson& value = sample.at(pointer);

        OrderedJson without = sample;
        // For "/attempts/0/status" this erases "status" from the object at "/attempts/0". Erasing
        // by name works on objects only, so a rule must point at an object member, not a list
        // element.
        without.at(pointer.parent_pointer()).erase(pointer.back());
        OrderedJson withNull = sample;
        withNull.at(pointer) = nullptr;

        if (key.required) {
            run.expectRefused(without, path, "missing required key");
            run.expectRefused(withNull, path, "null required key");
        } else {
            SCOPED_TRACE("missing or null optional key at " + path);
            run.expectReencodesTo(without, without);
            // Null has to come back as a missing key, not as a written null.
            run.expectReencodesTo(withNull, without);
        }

        // Runs for optional keys too: absent is allowed, a wrong type is not. A sample integer
        // gives three refusals, a string one.
        for (const auto& wrong : wrongTypedValues(value)) {
            OrderedJson mistyped = sample;
            mistyped.at(pointer) = wrong;
            run.expectRefused(mistyped, path, "wrong-typed key");
        }
        // An empty list has no element to replace, and a null one has no wrong-typed counterpart,
        // so front() on the derived list would be invalid.
        if (value.is_array() && !value.empty() && !value.front().is_null()) {
            // One element of another type fails the whole list.
            OrderedJson badElement = sample;
            badElement.at(pointer).front() = wrongTypedValues(value.front()).front();
            run.expectRefused(badElement, path + "[0]", "wrong-typed list element");
        }
    }

    SCOPED_TRACE("foreign keys at every level");
    OrderedJson foreign = sample;
    addForeignKeys(foreign, maps, "");
    // Two separate checks: the extra keys must not alter the decoded record, and they must not
    // reappear when it is encoded.
    run.expectSameRecord(foreign);
    run.expectReencodesTo(foreign, sample);
}

} // namespace murla::test
