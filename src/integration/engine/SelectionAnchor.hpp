#pragma once

#include "base/UTF16TextRange.hpp"
#include "base/Uuid.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace murla {

// Where a captured selection lies, by the way it was read.
struct SelectionAnchor {
    // The selected range of the public accessibility interface.
    struct PublicRange {
        UTF16TextRange range;
        bool operator==(const PublicRange&) const = default;
    };
    // An opaque text-marker range, known only by a session token.
    struct OpaqueTextMarker {
        Uuid sessionToken;
        bool operator==(const OpaqueTextMarker&) const = default;
    };
    // Ranges in a shared multi-page text.
    struct SharedRanges {
        std::vector<UTF16TextRange> ranges;
        bool operator==(const SharedRanges&) const = default;
    };
    // The clipboard's change count at capture.
    struct Clipboard {
        std::int64_t changeCount = 0;
        bool operator==(const Clipboard&) const = default;
    };
    // A service request.
    struct Service {
        Uuid requestID;
        bool operator==(const Service&) const = default;
    };

    std::variant<PublicRange, OpaqueTextMarker, SharedRanges, Clipboard, Service> value;

    bool operator==(const SelectionAnchor&) const = default;
};

} // namespace murla
