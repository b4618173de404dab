#pragma once

// JSON text written value by value in the layout of encodeJson (which walks a document into one
// of these), for records written often or in bulk, where building a document first costs more
// than the writing. Members come out in the order their keys are given: with `sortKeys` the
// caller gives them sorted. Inside an array a value needs no key; inside an object every value
// follows its key(). Invalid UTF-8 and non-finite numbers throw EncodingError.

#include "base/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class JsonWriter {
public:
    explicit JsonWriter(JsonEncodeOptions options = {}) : options_(options) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // The shortest text that reads back to the same double; integral values without a fraction.
    void number(double value);
    void string(std::string_view value);

    const JsonEncodeOptions& options() const { return options_; }
    // Nesting depth of the value written next.
    int depth() const { return static_cast<int>(open_.size()); }
    std::string take() { return std::move(out_); }

private:
    struct Open {
        std::size_t written = 0; // members or elements so far
        bool array = false;
    };

    void beginValue();
    void open(char bracket, bool array);
    void close(char bracket);
    void newline(std::size_t depth);

    JsonEncodeOptions options_;
    std::string out_;
    std::vector<Open> open_;
};

} // namespace murla
