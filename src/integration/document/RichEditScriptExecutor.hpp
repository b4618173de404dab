#pragma once

// Applies an edit script to a document under its structural invariant: replacements by UTF-16
// range inside editable runs, then paragraph splits and merges when the script allows them.
// Works on a private copy; a failure (RichDocumentError) leaves nothing half edited.

#include "integration/document/RichEditScript.hpp"
#include "integration/document/RichSelectionDocument.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace murla {

class RichEditScriptExecutor {
public:
    RichEditScriptExecutor() = default;

    // Every replacement runs before every structural operation, wherever they stand in the
    // script: replacement ranges address the input's texts, a split's location the text after
    // the replacements and the earlier structural operations.
    RichSelectionDocument apply(const RichEditScript& script, RichSelectionDocument document) const;

private:
    static void applyReplacements(const std::vector<const RichEditOperation*>& replacements,
                                  RichSelectionDocument& document);
    // (block index, run index) of the first run with this id.
    static std::optional<std::pair<std::size_t, std::size_t>>
    runLocation(const Text& runID, const RichSelectionDocument& document);
    static void split(const RichEditOperation& operation, RichSelectionDocument& document);
    static void merge(const RichEditOperation& operation, RichSelectionDocument& document);
};

} // namespace murla
