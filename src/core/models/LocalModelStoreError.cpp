#include "core/models/LocalModelStoreError.hpp"

#include <utility>

namespace murla {

LocalModelStoreError::LocalModelStoreError(Kind kind, std::string expected, std::string actual)
    : kind_(kind), expected_(std::move(expected)), actual_(std::move(actual)) {
    message_ = userMessage();
}

LocalModelStoreError LocalModelStoreError::checksumMismatch(std::string expected,
                                                            std::string actual) {
    return LocalModelStoreError(Kind::checksumMismatch, std::move(expected), std::move(actual));
}

std::string LocalModelStoreError::userMessage() const {
    switch (kind_) {
    case Kind::checksumMismatch:
        return "Model checksum mismatch. Expected " + expected_ + ", got " + actual_ + ".";
    case Kind::invalidModelID:
        return "The model registry entry contains unsafe metadata.";
    case Kind::unsafeModelPath:
        return "The model file path is outside Murla's local model directory.";
    }
    return {};
}

} // namespace murla
