/*
 * Compares UTF-8 texts through an ICU collator kept behind a private Impl, so the header needs no
 * ICU types. The constructor picks the collator once: the requested locale's, else the root
 * collation, else none at all. Every comparison then goes through that choice, and drops to plain
 * byte order when there is no collator or ICU reports an error.
 */
#include "base/Collation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

namespace murla {

struct TextCollator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

TextCollator::TextCollator(std::string_view localeIdentifier) : impl_(std::make_unique<Impl>()) {
    // The C locale (ICU's en_US_POSIX) states no sort order of its own, and its tailoring would
    // put every capital before every small letter: it sorts as the root collation.
    icu::Locale locale = icu::Locale::createFromName(std::string(localeIdentifier).c_str());
    if (std::string_view(locale.getName()) == "en_US_POSIX") {
        locale = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !impl_->collator) {
        // ICU calls do nothing when handed a status that already holds a failure, so it is cleared
        // before the second attempt.
        status = U_ZERO_ERROR;
        impl_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (impl_->collator) {
        impl_->collator->setStrength(icu::Collator::SECONDARY);
    }
}

// Defaulted here, not in the header, because destroying the unique_ptr needs the complete Impl.
TextCollator::~TextCollator() = default;
TextCollator::TextCollator(TextCollator&&) noexcept = default;
TextCollator& TextCollator::operator=(TextCollator&&) noexcept = default;

int TextCollator::compare(std::string_view a, std::string_view b) const {
    if (!impl_->collator) {
        return a.compare(b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = impl_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        return a.compare(b);
    }
    return static_cast<int>(result);
}

} // namespace murla
