/*
 * Turns a failed store operation into an exception that carries its case, two digests where they
 * apply, and a finished sentence for the user, composed once at construction.
 */
#include "core/models/LocalModelStoreError.hpp"

#include <utility>

namespace murla {

LocalModelStoreError::LocalModelStoreError(Case errorCase, std::string expected, std::string actual)
    : case_(errorCase), expected_(std::move(expected)), actual_(std::move(actual)) {
    // Composed last, because userMessage() reads the three members set above. what() is noexcept
    // and returns a pointer into this string, so the text must already exist and live as long as
    // the error.
    message_ = userMessage();
}

LocalModelStoreError LocalModelStoreError::checksumMismatch(std::string expected,
                                                            std::string actual) {
    return LocalModelStoreError(Case::checksumMismatch, std::move(expected), std::move(actual));
}

std::string LocalModelStoreError::userMessage() const {
    switch (case_) {
    case Case::checksumMismatch:
        return "Model checksum mismatch. Expected " + expected_ + ", got " + actual_ + ".";
    case Case::invalidModelID:
        return "The model registry entry contains unsafe metadata.";
    case Case::unsafeModelPath:
        return "The model file path is outside Murla's local model directory.";
    }
    // Reached only when case_ holds a value outside the enumeration.
    return {};
}

} // namespace murla
