/*
 * Checks decoding of JSON text into plain records and encoding of values back to text, mostly as
 * round trips and exact error strings. On the way in, parseJson builds an OrderedJson, a
 * JsonReader walks it by key and index, and the fromJson overloads below fill the records; a
 * mismatch surfaces as a DecodingError that names the place. On the way out, encodeJson and
 * JsonWriter must agree byte for byte. Both directions hold to the same limits, such as 512 levels
 * of nesting and valid UTF-8.
 */
#include "base/Json.hpp"

#include "base/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace murla {
namespace {

enum class Tint { deepBlue, paleRed };

} // namespace

// An explicit specialization must be declared in a namespace that encloses the primary template,
// so the unnamed namespace closes before this one and opens again after it.
template <> struct EnumTable<Tint> {
    // The array's length is deduced from its rows, so a new enumerator needs only a new row here.
    // The text is matched exactly: "deep_blue" decodes, "Deep_Blue" does not.
    static constexpr std::array entries{
        EnumEntry{Tint::deepBlue, "deep_blue"},
        EnumEntry{Tint::paleRed, "pale_red"},
    };
};

namespace {

struct Entry {
    std::string sha256;
    // Empty both when the key is absent and when it holds null; the record does not tell the two
    // apart.
    std::optional<std::int64_t> size;
    Tint tint = Tint::deepBlue;
    // Member-wise equality lets the tests compare a whole decoded record at once, including
    // whether size is empty.
    bool operator==(const Entry&) const = default;
};

// Fields are read in this order and the first failure throws, so a record with several wrong
// fields reports sha256 first. Fields assigned before the throw keep their new values in `out`.
void fromJson(const JsonReader& reader, Entry& out) {
    out.sha256 = reader.requireString("sha256");
    out.size = reader.optionalInt64("size");
    out.tint = reader.requireEnum<Tint>("tint");
}

struct Manifest {
    std::vector<Entry> entries;
    std::optional<Entry> current;
};

// Both calls decode their elements through the Entry overload above, which is how an error deep
// inside gets a path such as entries[2].sha256. A null `current` reads as empty, but a `current`
// that is present and wrong fails the whole manifest.
void fromJson(const JsonReader& reader, Manifest& out) {
    out.entries = reader.requireArray<Entry>("entries");
    out.current = reader.optional<Entry>("current");
}

// Runs `read` on {"value": <json>} and returns what the reader threw, or "" when it did not.
template <class Read> std::string decodeFailure(const std::string& json, Read read) {
    // The text is pasted in unchecked, so `json` must be one complete JSON value. The wrapper key
    // is why the expected paths start with "value". Parsing sits outside the try block: a
    // malformed fixture escapes as an exception and fails the test, and is not mistaken for the
    // reader's error.
    const OrderedJson document = parseJson(R"({"value": )" + json + "}");
    try {
        read(JsonReader(document).at("value"));
    } catch (const DecodingError& error) {
        return error.what();
    }
    return "";
}

TEST(JsonReaderTest, IntegersAreStrict) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected; // nullopt: must fail
    };
    // What counts is the value, not the spelling: 3.0 and 1e3 are whole numbers and pass.
    // 9223372036854775808 is one above the largest int64, and 1e19 is whole but also too large, so
    // both must throw and not wrap or saturate.
    const Case cases[] = {
        {"42", 42},
        {"-7", -7},
        {"3.0", 3},
        {"-0.0", 0},
        {"1e3", 1000},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"true", std::nullopt},
        {R"("1")", std::nullopt},
        {"1.5", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"1e19", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const OrderedJson document = parseJson(c.json);
        if (c.expected) {
            EXPECT_EQ(JsonReader(document).asInt64(), *c.expected);
        } else {
            EXPECT_THROW(JsonReader(document).asInt64(), DecodingError);
        }
    }
    // 2147483648 is 2^31, one above the int32 maximum although it fits an int64, so the narrower
    // range needs its own check. The temporary document lives until the end of the full
    // expression, long enough for the reader that looks into it.
    EXPECT_THROW(JsonReader(parseJson("2147483648")).asInt32(), DecodingError);
    EXPECT_EQ(JsonReader(parseJson("-2147483648")).asInt32(),
              std::numeric_limits<std::int32_t>::min());
}

TEST(JsonReaderTest, DoublesAcceptIntegersAndFloatsNarrow) {
    EXPECT_EQ(JsonReader(parseJson("7")).asDouble(), 7.0);
    EXPECT_EQ(JsonReader(parseJson("-0.25")).asDouble(), -0.25);
    // The nearest double to 0.1 differs from 0.1f, so equality here shows that the value was
    // rounded to the nearest float.
    EXPECT_EQ(JsonReader(parseJson("0.1")).asFloat(), 0.1f);
    // 2^64 - 1 has no exact double. The literal on the right rounds to 2^64 as well, so the test
    // asks for correct rounding, not for exactness.
    EXPECT_EQ(JsonReader(parseJson("18446744073709551615")).asDouble(), 18446744073709551615.0);
    // 3.41e38 is an ordinary double but lies above the largest float, about 3.4028e38; narrowing
    // must refuse it and not yield infinity.
    for (const char* bad : {"true", R"("0.5")", "null", "3.41e38"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(JsonReader(parseJson(bad)).asFloat(), DecodingError);
    }
    EXPECT_THROW(JsonReader(parseJson("false")).asDouble(), DecodingError);
}

TEST(JsonReaderTest, ErrorsNameTheKeyPathAndTheExpectedType) {
    // The first two entries are valid, one without the optional size, so decoding has to reach
    // index 2, counted from zero, before it fails.
    const std::string json = R"({"entries": [
        {"sha256": "aa", "tint": "deep_blue"},
        {"sha256": "bb", "tint": "pale_red", "size": 12},
        {"sha256": 5, "tint": "deep_blue"}
    ]})";
    try {
        decodeJson<Manifest>(json);
        // FAIL records the failure and returns from the test without throwing, so the catch block
        // below cannot swallow it.
        FAIL() << "decoding should fail";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.path(), "entries[2].sha256");
        EXPECT_EQ(std::string(error.what()),
                  "entries[2].sha256: expected a string, found an integer");
    }

    // A missing key and a null one both fail a required read, but with different messages, so each
    // has its own case.
    EXPECT_EQ(decodeFailure("{}", [](const JsonReader& r) { r.requireInt64("size"); }),
              "value.size: required key is missing");
    EXPECT_EQ(
        decodeFailure(R"({"size": null})", [](const JsonReader& r) { r.requireInt64("size"); }),
        "value.size: required key is null");
    EXPECT_EQ(decodeFailure("[1, 2]", [](const JsonReader& r) { r.find("size"); }),
              "value: expected an object, found an array");
    // An index is appended directly to the path and a key after a dot: "value[1]" here against
    // "value.size" above.
    EXPECT_EQ(decodeFailure("[1, true]", [](const JsonReader& r) { r.asArray()[1].asInt64(); }),
              "value[1]: expected an integer, found a boolean");
    // A date without a time of day is a string but no date-time, so the message describes the
    // expected format and not the JSON type.
    EXPECT_EQ(decodeFailure(R"("2026-01-01")", [](const JsonReader& r) { r.asIso8601Strict(); }),
              "value: expected an ISO 8601 date-time in whole seconds");
}

TEST(JsonReaderTest, ErrorsNeverQuoteTheOffendingText) {
    const std::string secret = "sk-live-7f3a9c";
    const std::string quoted = "\"" + secret + "\"";
    // The same string fails in four different ways: it is no integer, names no Tint, is no date
    // and is no object. Each failure builds its own message, so each could leak the text on its
    // own.
    const std::vector<std::string> messages = {
        decodeFailure(quoted, [](const JsonReader& r) { r.asInt64(); }),
        decodeFailure(quoted, [](const JsonReader& r) { r.asEnum<Tint>(); }),
        decodeFailure(quoted, [](const JsonReader& r) { r.asIso8601Tolerant(); }),
        decodeFailure(quoted, [](const JsonReader& r) { r.find("x"); }),
    };
    for (const auto& message : messages) {
        // Without this check a read that wrongly succeeded would return "" and pass the next line,
        // since an empty message contains nothing.
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find(secret), std::string::npos) << "a decoding error quoted the value";
    }
    try {
        // The comma after the first value is missing, so the parser stops just after reading the
        // secret. Messages from nlohmann's parser quote the last text read, so passing them on
        // unchanged would leak it.
        parseJson(R"({"token": ")" + secret + R"(" "next": 1})");
        FAIL() << "malformed JSON should fail";
    } catch (const DecodingError& error) {
        // The text failed before any reader existed, so there is no key path to report.
        EXPECT_EQ(error.path(), "");
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos)
            << "a parse error quoted the input";
    }
}

TEST(JsonReaderTest, PresenceRules) {
    const OrderedJson document = parseJson(R"({"a": null, "b": "x", "c": 1})");
    const JsonReader reader(document);
    // `contains` asks whether the key is there at all, `has` whether it also holds something other
    // than null. Key "a" is present with null, which makes the two differ.
    EXPECT_TRUE(reader.contains("a"));
    EXPECT_FALSE(reader.has("a"));
    EXPECT_FALSE(reader.contains("z"));
    EXPECT_TRUE(reader.has("b"));

    // For optional reads null and absent are the same: "a" holds null, "z" does not exist, and
    // both give nullopt.
    EXPECT_EQ(reader.optionalString("a"), std::nullopt);
    EXPECT_EQ(reader.optionalString("z"), std::nullopt);
    EXPECT_EQ(reader.optionalString("b"), "x");
    EXPECT_EQ(reader.optionalStringArray("a"), std::nullopt);
    // Present but of the wrong type fails the record instead of reading as absent.
    EXPECT_THROW(reader.optionalString("c"), DecodingError);
    EXPECT_THROW(reader.optionalBool("b"), DecodingError);
    EXPECT_THROW(reader.optionalEnum<Tint>("b"), DecodingError);
    EXPECT_THROW(reader.requireString("a"), DecodingError);
}

TEST(JsonReaderTest, DecodesNestedRecordsAndIgnoresUnknownKeys) {
    // The unknown keys "extra" and "later" must not disturb the decoding. The size 3.0 has to
    // arrive as the integer 3.
    const auto manifest = decodeJson<Manifest>(R"({
        "entries": [{"sha256": "aa", "tint": "pale_red", "size": 3.0, "extra": {"deep": [1]}}],
        "current": {"sha256": "bb", "tint": "deep_blue", "size": null},
        "later": true
    })");
    ASSERT_EQ(manifest.entries.size(), 1u);
    // The parentheses around the braced record are needed, because the preprocessor would
    // otherwise split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(manifest.entries[0], (Entry{"aa", 3, Tint::paleRed}));
    EXPECT_EQ(manifest.current, (Entry{"bb", std::nullopt, Tint::deepBlue}));

    EXPECT_EQ(decodeJson<Manifest>(R"({"entries": [], "current": null})").current, std::nullopt);
    // Raw values match exactly, letter case included, also in an optional field.
    EXPECT_THROW(
        decodeJson<Manifest>(R"({"entries": [], "current": {"sha256": "x", "tint": "Deep_Blue"}})"),
        DecodingError);
}

TEST(JsonParseTest, RefusesMalformedInvalidUtf8AndRunawayNesting) {
    // After the syntax errors come a UTF-8 lead byte without its continuation byte, an encoded
    // surrogate (ED A0 80), and "1 2", where a valid value is followed by more text.
    for (const std::string bad :
         {"", "{", "[1,]", "{\"a\" 1}", "\"\xC3\x28\"", "\"\xED\xA0\x80\"", "1 2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseJson(bad), DecodingError);
    }
    // The brackets balance, so depth is the only reason to refuse this text; the same shape with
    // 100 levels is accepted below.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(parseJson(deep), DecodingError);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_NO_THROW(parseJson(fine));
}

// `work` on a thread whose stack is 1 MiB, whatever the process's default: a walk that recursed
// once per level of its input would overflow it long before a million levels.
void onFixedStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    // A failed ASSERT returns from this helper only, not from the calling test, and is allowed
    // here because the function returns void.
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{1} << 20), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so `work` has to travel through the void pointer.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // The cast removes const only to fit the void* parameter; the thread casts back to a pointer
    // to const before calling.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
              0);
    // The thread uses `work` through a pointer to the caller's object, so it must finish before
    // this function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// `levels` containers, each holding the next, with a member after the deepest one: a reader that
// built the whole tree would copy it when that member moves the outer object's storage.
std::string nested(std::size_t levels, bool objects) {
    // The outer object is the first level, so both loops start at 1 and add levels - 1 containers.
    // nested(3, false) gives {"deep": [[0]], "after": 1}.
    std::string text = "{\"deep\": ";
    for (std::size_t level = 1; level < levels; ++level) {
        text += objects ? "{\"k\": " : "[";
    }
    text += "0";
    for (std::size_t level = 1; level < levels; ++level) {
        text += objects ? "}" : "]";
    }
    return text + ", \"after\": 1}";
}

TEST(JsonParseTest, DocumentsDeeperThan512LevelsAreRefusedWhileTheyAreRead) {
    struct Case {
        std::size_t levels;
        bool accepted;
    };
    for (const bool objects : {false, true}) {
        // 512 is the deepest level accepted, so the cases sit on both sides of the limit and run
        // for arrays and for objects.
        for (const Case& c : {Case{511, true}, Case{512, true}, Case{513, false}}) {
            SCOPED_TRACE(std::to_string(c.levels) + (objects ? " objects" : " arrays"));
            const std::string text = nested(c.levels, objects);
            if (c.accepted) {
                const OrderedJson document = parseJson(text);
                EXPECT_EQ(document.at("after"), 1);
                // What was read can be written again.
                EXPECT_EQ(encodeJson(document), encodeJson(parseJson(encodeJson(document))));
            } else {
                try {
                    parseJson(text);
                    // ADD_FAILURE does not return, so the remaining depths are still tried.
                    ADD_FAILURE() << "read a document of " << c.levels << " levels";
                } catch (const DecodingError& error) {
                    // Checking the text makes sure that depth was the reason; a syntax error would
                    // also have been a DecodingError.
                    EXPECT_EQ(error.problem(), "JSON nested too deeply");
                }
            }
        }
    }
    // A million levels (2 MB of text) on a fixed stack: refused, never walked.
    onFixedStack([] {
        for (const bool objects : {false, true}) {
            EXPECT_THROW(parseJson(nested(1'000'000, objects)), DecodingError);
        }
    });
}

TEST(JsonEncodeTest, RefusesDocumentsTheReaderWouldRefuse) {
    // The bare number is no level itself, so the loop ends with exactly 512 arrays around it.
    OrderedJson document = 0;
    for (int level = 0; level < 512; ++level) {
        // Moving the document into its new parent avoids copying the whole nested tree at each
        // step.
        document = OrderedJson::array({std::move(document)});
    }
    const std::string text = encodeJson(document);
    EXPECT_EQ(parseJson(text), document);
    // One more array makes 513 levels, which the encoder must refuse because parseJson could not
    // read the text again.
    document = OrderedJson::array({std::move(document)});
    EXPECT_THROW(encodeJson(document), EncodingError);
}

TEST(JsonEncodeTest, NumbersUseTheShortestRoundTripText) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole values lose their fraction, so 3.0 becomes "3", and 1e15 is still written out in
    // digits. Very large and very small values use an exponent with a sign and at least two
    // digits, as in "-1.5e-07".
    const Case cases[] = {
        {3.0, "3"},
        {-2.0, "-2"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e15, "1000000000000000"},
        {1e300, "1e+300"},
        {-1.5e-7, "-1.5e-07"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = encodeJson(OrderedJson(c.value));
        EXPECT_EQ(text, c.text);
        // "3" parses as an integer, so get<double> converts it back; the value must survive even
        // though the JSON number type changed.
        EXPECT_EQ(parseJson(text).get<double>(), c.value);
    }
    EXPECT_EQ(encodeJson(OrderedJson(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808");
    // This value does not fit an int64, and a trip through double would round it to
    // 18446744073709551616, so unsigned integers need their own digits.
    EXPECT_EQ(encodeJson(OrderedJson(std::numeric_limits<std::uint64_t>::max())),
              "18446744073709551615");
}

TEST(JsonEncodeTest, FloatsKeepTheirOwnShortestText) {
    // 0.1f widened to double would print as 0.10000000149011612. jsonFloat has to give the
    // shortest text that identifies the float.
    EXPECT_EQ(encodeJson(jsonFloat(0.1f)), "0.1");
    EXPECT_EQ(encodeJson(OrderedJson{{"t", jsonFloat(0.7f)}, {"p", jsonFloat(1.0f)}}),
              R"({"t":0.7,"p":1})");
    // The written text reads back to the very same float.
    for (float value : {0.1f, 1e-8f, 3.4028235e38f, 16777217.0f, -0.3f}) {
        // 16777217 is 2^24 + 1, which a float cannot hold, so that case really tests 16777216.
        // 3.4028235e38f is the largest finite float, the upper edge of what asFloat accepts.
        const std::string text = encodeJson(jsonFloat(value));
        EXPECT_EQ(JsonReader(parseJson(text)).asFloat(), value) << text;
    }
}

TEST(JsonEncodeTest, RefusesNonFiniteNumbersAndInvalidUtf8) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        // The bad number sits in an array inside an object, so the check has to reach nested
        // values and not just the root.
        EXPECT_THROW(encodeJson(OrderedJson{{"v", {1, bad}}}), EncodingError);
    }
    EXPECT_THROW(encodeJson(jsonFloat(std::numeric_limits<float>::quiet_NaN())), EncodingError);

    const std::string invalid[] = {
        "\xC0\x80",         // overlong NUL
        "\xE0\x80\xAF",     // overlong slash
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "abc\xE2\x82",      // cut short
        "\x80",             // lone continuation byte
        "\xFF",
    };
    for (const auto& bad : invalid) {
        // An OrderedJson takes arbitrary bytes as a string, so encoding is where they must be
        // refused. The three checks cover a value, an object key and a lone literal.
        EXPECT_THROW(encodeJson(OrderedJson(bad)), EncodingError);
        EXPECT_THROW(encodeJson(OrderedJson{{bad, 1}}), EncodingError);
        EXPECT_THROW(jsonStringLiteral(bad, false), EncodingError);
    }
}

TEST(JsonEncodeTest, EscapesWhatJsonRequiresAndSlashOnRequest) {
    const std::string text = "a/b \"q\" \\ \b\f\n\r\t \x01\x1f\x7f é 😀 \u2028";
    // The expected text switches from a raw to an ordinary literal because a raw one cannot
    // express \x7f. That byte, the non-ASCII characters and U+2028 are written as they are; only
    // control characters below 0x20, quotes, backslashes and the requested slashes are escaped.
    EXPECT_EQ(jsonStringLiteral(text, true), R"("a\/b \"q\" \\ \b\f\n\r\t \u0001\u001f)"
                                             "\x7f é 😀 \u2028\"");
    EXPECT_EQ(jsonStringLiteral("https://x/y", false), R"("https://x/y")");
    // Slashes are escaped unless the option says otherwise, in keys as well as in values.
    EXPECT_EQ(encodeJson(OrderedJson{{"u/rl", "a/b"}}), R"({"u\/rl":"a\/b"})");
    EXPECT_EQ(encodeJson(OrderedJson{{"u/rl", "a/b"}}, {.escapeSlash = false}),
              R"({"u/rl":"a/b"})");
    EXPECT_EQ(parseJson(encodeJson(OrderedJson(text))).get<std::string>(), text);
}

TEST(JsonEncodeTest, KeyOrderAndLayout) {
    // OrderedJson keeps members in the order they are added, so the deliberately unsorted keys
    // here reappear unchanged when sorting is off.
    OrderedJson value;
    value["zeta"] = 1;
    value["Beta"] = OrderedJson::array({OrderedJson{{"y", true}, {"x", nullptr}}});
    value["é"] = OrderedJson::object();
    value["alpha"] = OrderedJson::array();

    EXPECT_EQ(encodeJson(value), R"({"zeta":1,"Beta":[{"y":true,"x":null}],"é":{},"alpha":[]})");
    // Sorted by key bytes at every level: upper case before lower case, non-ASCII last.
    EXPECT_EQ(encodeJson(value, {.sortKeys = true}),
              R"({"Beta":[{"x":null,"y":true}],"alpha":[],"zeta":1,"é":{}})");
    // Empty containers stay on one line even in the pretty layout, and the text ends without a
    // newline.
    EXPECT_EQ(encodeJson(value, {.sortKeys = true, .pretty = true}), "{\n"
                                                                     "  \"Beta\": [\n"
                                                                     "    {\n"
                                                                     "      \"x\": null,\n"
                                                                     "      \"y\": true\n"
                                                                     "    }\n"
                                                                     "  ],\n"
                                                                     "  \"alpha\": [],\n"
                                                                     "  \"zeta\": 1,\n"
                                                                     "  \"é\": {}\n"
                                                                     "}");
    // A sorted document encodes the same way from either nlohmann type.
    EXPECT_EQ(encodeJson(toSorted(value), {.sortKeys = true}),
              encodeJson(value, {.sortKeys = true}));
    // OrderedJson keeps its members as a sequence, so equality depends on their order: this holds
    // only if toSorted's key order matches the one encoded with sortKeys.
    EXPECT_EQ(toOrdered(toSorted(value)), parseJson(encodeJson(value, {.sortKeys = true})));
}

TEST(JsonWriterTest, WritesTheEncoderLayoutValueByValue) {
    // The members are added in key-byte order ('B', 'a', 'u', 'z'), the same order in which the
    // writer is fed below, so both sides describe the same sequence.
    OrderedJson value;
    value["Beta"] = OrderedJson::array({OrderedJson{{"x", nullptr}, {"y", true}}, -3, 0.5});
    value["alpha"] = OrderedJson::array();
    value["u/rl"] = "a\"b";
    value["zeta"] = OrderedJson::object();
    for (const bool pretty : {false, true}) {
        JsonWriter out({.sortKeys = true, .pretty = pretty});
        out.beginObject();
        out.key("Beta");
        out.beginArray();
        out.beginObject();
        out.key("x");
        out.null();
        out.key("y");
        out.boolean(true);
        out.endObject();
        // No separator is written by hand: the writer has to place commas, line breaks and
        // indentation itself, here after a closed object inside an array.
        out.integer(std::int64_t{-3});
        out.number(0.5);
        out.endArray();
        out.key("alpha");
        out.beginArray();
        out.endArray();
        out.key("u/rl");
        out.string("a\"b");
        out.key("zeta");
        out.beginObject();
        out.endObject();
        // This closes the outermost object; every begin call needs its matching end before the
        // text is taken.
        out.endObject();
        EXPECT_EQ(out.take(), encodeJson(value, {.sortKeys = true, .pretty = pretty})) << pretty;
    }
}

TEST(JsonEncodeTest, DatesAndEnumsTravelAsText) {
    // The .75 seconds are there to be lost: the encoded text below ends in whole seconds, so the
    // time read back equals the floor of this one.
    const Timestamp time = parseIso8601Tolerant("2026-12-13T18:30:06.75Z").value();
    const OrderedJson document{{"at", jsonIso8601(time)}, {"tint", jsonEnum(Tint::paleRed)}};
    EXPECT_EQ(encodeJson(document), R"({"at":"2026-12-13T18:30:06Z","tint":"pale_red"})");
    const JsonReader reader(document);
    EXPECT_EQ(reader.requireEnum<Tint>("tint"), Tint::paleRed);
    EXPECT_EQ(reader.requireIso8601("at"), std::chrono::floor<std::chrono::seconds>(time));
}

} // namespace
} // namespace murla
