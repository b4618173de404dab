#pragma once

// Text is a UTF-8 string whose equality and hash are Unicode canonical equivalence. Stored text
// is never normalised; comparison normalises on the fly (with a byte-equal fast path), so
// `= default` equality of records holding Text fields follows the format's equality rule.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace murla {

class Text {
public:
    Text() = default;
    Text(std::string value) : value_(std::move(value)) {}
    Text(std::string_view value) : value_(value) {}
    Text(const char* value) : value_(value) {}

    const std::string& str() const { return value_; }
    std::string_view view() const { return value_; }
    operator std::string_view() const { return value_; }
    bool empty() const { return value_.empty(); }
    std::size_t size() const { return value_.size(); }

    bool operator==(const Text& other) const;
    bool operator==(std::string_view other) const;
    bool operator==(const char* other) const { return *this == std::string_view(other); }
    bool operator==(const std::string& other) const { return *this == std::string_view(other); }

    std::size_t hash() const;

private:
    std::string value_;
};

std::ostream& operator<<(std::ostream& out, const Text& text);

} // namespace murla

template <> struct std::hash<murla::Text> {
    std::size_t operator()(const murla::Text& text) const noexcept { return text.hash(); }
};
