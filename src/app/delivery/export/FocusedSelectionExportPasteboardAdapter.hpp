#pragma once

// The pasteboard one export session reads and puts back: on the live path the private named
// pasteboard made for that session, never the desktop clipboard.

#include "platform/Pasteboard.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace murla {

struct FocusedSelectionExportPasteboardAdapter {
    std::shared_ptr<Pasteboard> pasteboard;

    // Rebuilds the given item shapes (normalised as the metadata backup does) with empty data
    // for every type: the pasteboard's earlier shape without any of its content. Returns the
    // change count afterwards.
    std::int64_t
    replaceMetadataOnlyContents(const std::vector<std::vector<std::string>>& itemTypeIdentifiers);
};

} // namespace murla
