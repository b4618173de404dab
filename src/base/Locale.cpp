#include "base/Locale.hpp"

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace murla {

namespace {

icu::Locale icuLocale(std::string_view identifier) {
    return icu::Locale::createFromName(std::string(identifier).c_str());
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string currentLocaleIdentifier() {
    return icu::Locale::getDefault().getName();
}

std::optional<std::string> localizedLanguageName(std::string_view languageCode,
                                                 std::string_view localeIdentifier) {
    if (languageCode.empty()) {
        return std::nullopt;
    }
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE};
    std::unique_ptr<icu::LocaleDisplayNames> names(
        icu::LocaleDisplayNames::createInstance(icuLocale(localeIdentifier), contexts, 1));
    if (!names) {
        return std::nullopt;
    }
    icu::UnicodeString result;
    names->languageDisplayName(std::string(languageCode).c_str(), result);
    if (result.isBogus() || result.isEmpty()) {
        return std::nullopt;
    }
    return toUtf8(result);
}

std::string capitalizeWords(std::string_view text, std::string_view localeIdentifier) {
    icu::UnicodeString value = fromUtf8(text);
    // A null break iterator means word boundaries; the rest of each word is lower-cased.
    value.toTitle(nullptr, icuLocale(localeIdentifier));
    return toUtf8(value);
}

} // namespace murla
