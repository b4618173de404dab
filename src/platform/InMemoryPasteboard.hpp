#pragma once

// A pasteboard held in this process: the private named pasteboards, and the stand-in for the
// general one in tests and headless runs. Safe to use from any thread.

#include "platform/Pasteboard.hpp"

#include <map>
#include <mutex>

namespace murla {

class InMemoryPasteboard : public Pasteboard {
public:
    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    std::int64_t clear() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;
    bool setString(std::string_view text) override;

    // Another application taking the pasteboard over: new content, new change count.
    void replaceFromOutside(std::vector<PasteboardItem> items);

private:
    std::mutex mutex_;
    std::vector<PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
};

// Named pasteboards by name; a pasteboard lives while someone holds it.
class NamedPasteboardRegistry {
public:
    std::shared_ptr<Pasteboard> named(const std::string& name);

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<InMemoryPasteboard>, std::less<>> pasteboards_;
};

} // namespace murla
