#include "platform/fake/FakePasteboards.hpp"

namespace murla {

std::int64_t FakePasteboard::clear() {
    ++clears_;
    return InMemoryPasteboard::clear();
}

bool FakePasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    ++writes_;
    if (writesFail_) {
        return false;
    }
    return InMemoryPasteboard::writeItems(items);
}

} // namespace murla
