#pragma once

// How a proposed rewrite is drawn: words marked in place, a Before/After pair for a broad
// rewrite, or the new text alone (translations).

namespace murla {

enum class DiffPreviewDisplayStyle { inlineDiff, comparison, replacement };

} // namespace murla
