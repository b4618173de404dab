#pragma once

// Pasteboards: the general one (the desktop clipboard) and private named ones.
//
// A pasteboard holds items; each item holds representations of one content as (type, bytes)
// pairs in the order its writer offered them. Types are MIME types ("text/plain;charset=utf-8",
// "image/png", …). The change count grows on every change of content or owner, ours or another
// application's, so a writer can tell later whether its content is still there.
//
// Threads: the general pasteboard is the desktop clipboard, served by another thread that talks
// to the X server and to the clipboard's owner: every Pasteboard method of it can block. Reads
// (items()) wait up to 4 s for the owner's answer; changeCount(), clear(), writeItems() and
// setString() up to 1 s. Call them on the blocking executor (runBlocking), never on the main
// thread: builds with assertions on end the process when one is. Named pasteboards live in this
// process and never block. Pasteboards::general() and named() never block.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla {

inline constexpr std::string_view kPlainTextType = "text/plain;charset=utf-8";

struct PasteboardRepresentation {
    std::string type;
    std::string data;

    bool operator==(const PasteboardRepresentation&) const = default;
};

struct PasteboardItem {
    std::vector<PasteboardRepresentation> representations;

    bool operator==(const PasteboardItem&) const = default;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() = 0;
    // Every item with every representation that could be read; empty when the pasteboard is
    // empty or unreadable.
    virtual std::vector<PasteboardItem> items() = 0;
    // Empties the pasteboard; returns the new change count.
    virtual std::int64_t clear() = 0;
    // Replaces the content with `items` (items without representations are dropped). False when
    // the content could not be taken over.
    virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
    // Replaces the content with one plain-text item.
    virtual bool setString(std::string_view text) = 0;
};

class Pasteboards {
public:
    virtual ~Pasteboards() = default;

    virtual Pasteboard& general() = 0;
    // A pasteboard private to this process, found again by its name while it lives.
    virtual std::shared_ptr<Pasteboard> named(const std::string& name) = 0;
};

} // namespace murla
