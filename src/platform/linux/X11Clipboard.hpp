#pragma once

// The desktop clipboard (the X CLIPBOARD selection) as the general pasteboard.
//
// Everything X happens on a thread with its own connection, which never makes accessibility
// calls: a Qt application reads the clipboard synchronously and stops answering accessibility
// while it waits, so a thread doing both would deadlock the paste.
//
// Writing takes ownership with a real server time and serves TARGETS, TIMESTAMP, MULTIPLE and
// every type written; plain text is also offered as UTF8_STRING, STRING (when Latin-1 holds it),
// TEXT, "text/plain;charset=utf-8" and "text/plain". Reading asks the owner for its TARGETS and
// then every offered type, so a snapshot written back serves the same types. Large payloads go
// by INCR in both directions. The change count grows on every change of owner (XFixes), ours
// included, and on every write. Time-outs: a write or a change count waits at most 1 s for the
// clipboard thread; a read at most 4 s in all and 1 s per type.

#include "platform/InMemoryPasteboard.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/linux/X11EventLoop.hpp"

#include <atomic>
#include <deque>
#include <list>
#include <memory>

namespace murla {

class X11Clipboard final : public Pasteboard {
public:
    // Throws DesktopUnavailableError.
    X11Clipboard();
    ~X11Clipboard() override;

    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    std::int64_t clear() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;
    bool setString(std::string_view text) override;

private:
    struct Offer {
        Atom target = kX11None;
        Atom type = kX11None; // the property type written for it
        std::shared_ptr<const std::string> data;
    };
    struct Transfer {
        Window requestor = kX11None;
        Atom property = kX11None;
        Atom type = kX11None;
        std::shared_ptr<const std::string> data;
        std::size_t offset = 0;
        bool finished = false;
        std::chrono::steady_clock::time_point lastActivity;
    };

    // Loop thread.
    void handleEvent(XEvent& event);
    // SelectionRequest and PropertyNotify events.
    void serve(const XEvent& event);
    bool convertOne(const XEvent& request, Atom target, Atom property);
    void continueTransfers(const XEvent& event);
    void dropStalledTransfers();
    bool takeOwnership(std::vector<PasteboardItem> items);
    std::optional<Time> serverTime();
    std::vector<PasteboardItem> readOwner();
    std::optional<std::string> requestTarget(Atom target, Atom& type,
                                             std::chrono::steady_clock::time_point deadline);
    std::size_t chunkSize();

    std::unique_ptr<X11EventLoop> loop_;
    Window window_ = kX11None;
    int xfixesEventBase_ = 0;
    bool hasXFixes_ = false;
    std::atomic<std::int64_t> changeCount_{0};
    // Loop thread.
    bool owned_ = false;
    Time ownedSince_ = kX11CurrentTime;
    // Our own ownership changes, newest first, so their XFixes notices are not counted twice.
    std::deque<Time> ownTimes_;
    std::vector<PasteboardItem> written_;
    std::vector<Offer> offers_;
    std::list<Transfer> transfers_;
};

class X11Pasteboards final : public Pasteboards {
public:
    X11Pasteboards() = default;
    Pasteboard& general() override { return general_; }
    std::shared_ptr<Pasteboard> named(const std::string& name) override {
        return named_.named(name);
    }

private:
    X11Clipboard general_;
    NamedPasteboardRegistry named_;
};

} // namespace murla
