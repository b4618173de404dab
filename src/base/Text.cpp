#include "base/Text.hpp"

#include "base/Unicode.hpp"

#include <ostream>

namespace murla {

namespace {

// The form equality and hashing agree on: the NFC text, or the bytes themselves when they are
// already NFC. Ill-formed bytes are kept as they are, so two different broken inputs never
// compare equal just because both would repair to U+FFFD.
class CanonicalKey {
public:
    explicit CanonicalKey(std::string_view text) {
        if (unicode::isNfc(text) || !unicode::isValidUtf8(text)) {
            view_ = text;
        } else {
            owned_ = unicode::nfc(text);
            view_ = owned_;
        }
    }
    CanonicalKey(const CanonicalKey&) = delete;
    CanonicalKey& operator=(const CanonicalKey&) = delete;
    std::string_view view() const { return view_; }

private:
    std::string owned_;
    std::string_view view_;
};

} // namespace

bool Text::operator==(std::string_view other) const {
    if (value_ == other) {
        return true;
    }
    // ASCII is its own normal form, so differing ASCII bytes settle it without ICU.
    if (unicode::isAscii(value_) && unicode::isAscii(other)) {
        return false;
    }
    return CanonicalKey(value_).view() == CanonicalKey(other).view();
}

bool Text::operator==(const Text& other) const {
    return *this == other.view();
}

std::size_t Text::hash() const {
    return std::hash<std::string_view>{}(CanonicalKey(value_).view());
}

std::ostream& operator<<(std::ostream& out, const Text& text) {
    return out << text.str();
}

} // namespace murla
