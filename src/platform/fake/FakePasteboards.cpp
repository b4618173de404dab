/*
 * Each override passes its own name to the blocking check, then leaves the work to
 * InMemoryPasteboard, which holds the contents.
 */
#include "platform/fake/FakePasteboards.hpp"

namespace murla {

std::int64_t FakePasteboard::changeCount() {
    blocking_.check("FakePasteboard::changeCount");
    return InMemoryPasteboard::changeCount();
}

std::vector<PasteboardItem> FakePasteboard::items() {
    blocking_.check("FakePasteboard::items");
    return InMemoryPasteboard::items();
}

bool FakePasteboard::setString(std::string_view text) {
    blocking_.check("FakePasteboard::setString");
    return InMemoryPasteboard::setString(text);
}

std::int64_t FakePasteboard::clear() {
    blocking_.check("FakePasteboard::clear");
    ++clears_;
    return InMemoryPasteboard::clear();
}

bool FakePasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    blocking_.check("FakePasteboard::writeItems");
    // Counted before the failure test, so writeCount() includes writes told to fail, which leave
    // the contents as they were.
    ++writes_;
    if (writesFail_) {
        return false;
    }
    return InMemoryPasteboard::writeItems(items);
}

} // namespace murla
