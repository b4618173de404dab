/*
 * Holds pasteboard items under a mutex with a count that rises on every clear or write, even one
 * that leaves the content equal. A registry shares one such pasteboard per name.
 */
#include "platform/InMemoryPasteboard.hpp"

#include <algorithm>

namespace murla {

std::int64_t InMemoryPasteboard::changeCount() {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::vector<PasteboardItem> InMemoryPasteboard::items() {
    std::lock_guard lock(mutex_);
    return items_;
}

std::int64_t InMemoryPasteboard::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    return ++changeCount_;
}

bool InMemoryPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    std::vector<PasteboardItem> kept;
    std::copy_if(items.begin(), items.end(), std::back_inserter(kept),
                 [](const PasteboardItem& item) { return !item.representations.empty(); });
    // Takes the mutex itself, which is not recursive: locking it in this method too would
    // deadlock. With no item kept, the pasteboard ends up empty and the count still rises.
    replaceFromOutside(std::move(kept));
    return true;
}

bool InMemoryPasteboard::setString(std::string_view text) {
    return writeItems({PasteboardItem{{{std::string(kPlainTextType), std::string(text)}}}});
}

void InMemoryPasteboard::replaceFromOutside(std::vector<PasteboardItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    ++changeCount_;
}

std::shared_ptr<Pasteboard> NamedPasteboardRegistry::named(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(pasteboards_, [](const auto& entry) { return entry.second.expired(); });
    // A new name gets an empty weak pointer from operator[], so lock() gives null and a pasteboard
    // is made below.
    if (auto existing = pasteboards_[name].lock()) {
        return existing;
    }
    auto made = std::make_shared<InMemoryPasteboard>();
    pasteboards_[name] = made;
    return made;
}

} // namespace murla
