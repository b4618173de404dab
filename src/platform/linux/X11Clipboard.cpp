/*
 * Plays both sides of the X selection protocol for CLIPBOARD: it offers other clients what was
 * written here and reads what they offer. Public calls block while a closure runs on the loop
 * thread, which works on the offers, items and transfers without a lock; the change count is
 * atomic because callers load it directly. A write goes through takeOwnership, after which
 * handleEvent answers requests from the offers. A read returns the stored items while we are the
 * owner and otherwise asks the owner for one target after another. Payloads too large for one
 * request travel in chunks, driven by property events.
 */
#include "platform/linux/X11Clipboard.hpp"

#include "base/Unicode.hpp"
#include "base/async/BlockingCheck.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <deque>
#include <set>

namespace murla {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCallTimeout{1000};
constexpr std::chrono::milliseconds kReadTimeout{4000};
// Shorter than kReadTimeout by 500 ms, so a slow owner ends the read on the loop thread while the
// caller still waits, and the types read so far are returned instead of nothing.
constexpr std::chrono::milliseconds kReadAllBudget{3500};
constexpr std::chrono::milliseconds kReadOneBudget{1000};
constexpr std::chrono::seconds kStalledTransfer{5};

constexpr const char* kReadProperty = "MURLA_CLIPBOARD";
constexpr const char* kTimeProperty = "MURLA_TIME";

// Targets that are questions about the selection, not content.
const std::set<std::string, std::less<>>& metaTargets() {
    // Both directions skip these names. Reading must not ask for them blindly: converting to
    // DELETE, for one, tells the owner to discard its content.
    static const std::set<std::string, std::less<>> names{
        "TARGETS", "TIMESTAMP",       "MULTIPLE",        "SAVE_TARGETS",
        "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION"};
    return names;
}

// Refuses the whole text when one character does not fit, rather than replacing it. "é" (U+00E9)
// becomes the single byte E9, while "€" (U+20AC) gives nullopt, as does anything stored as
// surrogates, since those units lie above 0xFF too.
std::optional<std::string> latin1(std::string_view utf8) {
    std::string out;
    for (const char16_t unit : unicode::toUtf16(utf8)) {
        if (unit > 0xFF) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(unit));
    }
    return out;
}

SteadyClock::time_point earlier(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::min(a, b);
}

} // namespace

X11Clipboard::X11Clipboard()
    : loop_(std::make_unique<X11EventLoop>(X11Connection::open(), "murla-clipboard")) {
    X11Connection& connection = loop_->connection();
    Display* display = connection.display();
    // Every name the clipboard speaks in, asked for in one round trip.
    connection.internAtoms({"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "ATOM_PAIR", "INCR",
                            "UTF8_STRING", "TEXT", "text/plain;charset=utf-8", "text/plain",
                            kReadProperty, kTimeProperty});
    // Never mapped: the window exists to own the selection, to receive answers and to hold the
    // properties they arrive in. serverTime and chunked reads wait for its property events, so
    // both depend on the mask selected next.
    window_ = XCreateSimpleWindow(display, connection.root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window_, PropertyChangeMask);
    int errorBase = 0;
    hasXFixes_ = XFixesQueryExtension(display, &xfixesEventBase_, &errorBase);
    if (hasXFixes_) {
        XFixesSelectSelectionInput(display, window_, connection.atom("CLIPBOARD"),
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    }
    XFlush(display);
    // The handlers are set before the thread starts, so the first event already finds them and the
    // setup above has the connection to itself.
    loop_->setEventHandler([this](XEvent& event) { handleEvent(event); });
    loop_->setHousekeeping(std::chrono::milliseconds(1000), [this] { dropStalledTransfers(); });
    loop_->start();
}

X11Clipboard::~X11Clipboard() {
    // The loop thread works on the offers and transfers: it ends before they go, also when a
    // call to it was given up on and it still runs.
    loop_->stop();
}

// XSync is a round trip, so whatever the server sent before its answer is in the queue afterwards,
// and dispatchPending passes it through handleEvent, which does the counting. When the call times
// out, the last known count is returned.
std::int64_t X11Clipboard::changeCount() {
    checkMayBlock("X11Clipboard::changeCount");
    // Let every owner change the server has seen so far arrive first.
    loop_->call<bool>(kCallTimeout, [this] {
        XSync(loop_->display(), False);
        loop_->dispatchPending();
        return true;
    });
    return changeCount_.load();
}

// Our own content comes back as the separate items that were written; another owner's content
// comes back as one item. A time-out and an empty clipboard both give an empty list.
std::vector<PasteboardItem> X11Clipboard::items() {
    checkMayBlock("X11Clipboard::items");
    auto items = loop_->call<std::vector<PasteboardItem>>(
        kReadTimeout, [this] { return owned_ ? written_ : readOwner(); });
    return items.value_or(std::vector<PasteboardItem>{});
}

// Takes ownership with nothing to offer, which also displaces another application's content. If
// ownership is not gained, the returned count does not include this call.
std::int64_t X11Clipboard::clear() {
    checkMayBlock("X11Clipboard::clear");
    loop_->call<bool>(kCallTimeout, [this] { return takeOwnership({}); });
    return changeCount_.load();
}

bool X11Clipboard::writeItems(const std::vector<PasteboardItem>& items) {
    checkMayBlock("X11Clipboard::writeItems");
    // The closure gets its own copy, because it can still be running after the wait for it was
    // given up, when the caller's vector may be gone. An empty result still takes ownership, as
    // clear does.
    std::vector<PasteboardItem> kept;
    std::copy_if(items.begin(), items.end(), std::back_inserter(kept),
                 [](const PasteboardItem& item) { return !item.representations.empty(); });
    return loop_
        ->call<bool>(
            kCallTimeout,
            [this, kept = std::move(kept)]() mutable { return takeOwnership(std::move(kept)); })
        .value_or(false);
}

bool X11Clipboard::setString(std::string_view text) {
    checkMayBlock("X11Clipboard::setString");
    return writeItems({PasteboardItem{{{std::string(kPlainTextType), std::string(text)}}}});
}

std::optional<Time> X11Clipboard::serverTime() {
    // A zero-length append changes nothing but makes the server tell us its time.
    X11Connection& connection = loop_->connection();
    // A property apart from the one used for reads, so the notice awaited here cannot be mistaken
    // for an arriving chunk.
    const Atom property = connection.atom(kTimeProperty);
    XChangeProperty(connection.display(), window_, property, XA_STRING, 8, PropModeAppend, nullptr,
                    0);
    XFlush(connection.display());
    XEvent event;
    if (!loop_->waitForEvent(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ &&
                       e.xproperty.atom == property;
            },
            SteadyClock::now() + kCallTimeout, event)) {
        return std::nullopt;
    }
    return event.xproperty.time;
}

bool X11Clipboard::takeOwnership(std::vector<PasteboardItem> items) {
    X11Connection& connection = loop_->connection();
    Display* display = connection.display();
    const auto time = serverTime();
    if (!time) {
        return false;
    }
    std::vector<Offer> offers;
    std::set<std::string, std::less<>> seen;
    std::shared_ptr<const std::string> text;
    auto offer = [&](const std::string& target, Atom type,
                     std::shared_ptr<const std::string> data) {
        // The first offer of a target wins, as a selection has one payload per target. If two
        // items both carry "text/html", other clients get the first one's, while items() still
        // returns both.
        if (seen.insert(target).second) {
            offers.push_back(Offer{connection.atom(target), type, std::move(data)});
        }
    };
    for (const auto& item : items) {
        for (const auto& representation : item.representations) {
            if (metaTargets().contains(representation.type) || representation.type.empty()) {
                continue;
            }
            // Shared between the offers and the transfers under way, so a later write can replace
            // the offers without cutting off a client still fetching the old data.
            auto data = std::make_shared<const std::string>(representation.data);
            const bool isText = representation.type == kPlainTextType ||
                                representation.type == "text/plain" ||
                                representation.type == "UTF8_STRING";
            if (isText && !text) {
                text = data;
            }
            // TEXT lets the owner choose the encoding, so the reply has to name a concrete type
            // instead of TEXT itself.
            const Atom type = representation.type == "TEXT" ? connection.atom("UTF8_STRING")
                                                            : connection.atom(representation.type);
            offer(representation.type, type, data);
        }
    }
    // Added after the explicit types, so a UTF8_STRING the caller supplied keeps its own data.
    // Writing "é" under kPlainTextType alone also yields UTF8_STRING, "text/plain" and TEXT with
    // the bytes C3 A9, and STRING with the byte E9.
    if (text) {
        offer("UTF8_STRING", connection.atom("UTF8_STRING"), text);
        offer(std::string(kPlainTextType), connection.atom(std::string(kPlainTextType)), text);
        offer("text/plain", connection.atom("text/plain"), text);
        offer("TEXT", connection.atom("UTF8_STRING"), text);
        if (auto narrow = latin1(*text)) {
            offer("STRING", XA_STRING, std::make_shared<const std::string>(std::move(*narrow)));
        }
    }

    XSetSelectionOwner(display, connection.atom("CLIPBOARD"), window_, *time);
    // The server ignores a claim with an outdated time without reporting an error, so asking who
    // the owner is remains the only proof. The members change only after this check: a failed
    // write leaves the previous offers and count as they were.
    if (XGetSelectionOwner(display, connection.atom("CLIPBOARD")) != window_) {
        return false;
    }
    owned_ = true;
    ownedSince_ = *time;
    // Kept as a list because several writes can happen before the notice of the first is handled.
    // The cap keeps it from growing without end.
    ownTimes_.push_front(*time);
    if (ownTimes_.size() > 32) {
        ownTimes_.pop_back();
    }
    written_ = std::move(items);
    offers_ = std::move(offers);
    ++changeCount_;
    return true;
}

void X11Clipboard::handleEvent(XEvent& event) {
    X11Connection& connection = loop_->connection();
    // The server assigns extension event numbers at run time, so this one cannot be a case label
    // below.
    if (hasXFixes_ && event.type == xfixesEventBase_ + XFixesSelectionNotify) {
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        // takeOwnership has already counted our write. After a write at server time 5000, the
        // notice with our window and 5000 adds nothing, while one naming another window at 5100
        // raises the count.
        const bool ours =
            notice.owner == window_ && std::find(ownTimes_.begin(), ownTimes_.end(),
                                                 notice.selection_timestamp) != ownTimes_.end();
        if (!ours) {
            ++changeCount_;
        }
        if (notice.owner != window_) {
            owned_ = false;
        }
        return;
    }
    switch (event.type) {
    case SelectionRequest:
        serve(event);
        break;
    case SelectionClear:
        // A clear can arrive after we have taken the selection again. With ownership since 5000,
        // one stamped 4900 belongs to the earlier loss and must not wipe the new offers; one
        // stamped 5200 does end our ownership.
        if (event.xselectionclear.selection == connection.atom("CLIPBOARD") &&
            event.xselectionclear.time >= ownedSince_) {
            owned_ = false;
            offers_.clear();
            written_.clear();
        }
        break;
    case PropertyNotify:
        continueTransfers(event);
        break;
    default:
        break;
    }
}

void X11Clipboard::serve(const XEvent& event) {
    const XSelectionRequestEvent& request = event.xselectionrequest;
    X11Connection& connection = loop_->connection();
    Display* display = connection.display();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None is the protocol's refusal. The reply goes out in any case, because the requestor would
    // otherwise wait until its own time-out.
    reply.xselection.property = None;

    // The request's time is not held against our ownership time: clients stamp requests that
    // follow no input of theirs with their last event's time, which may be older.
    if (owned_ && request.selection == connection.atom("CLIPBOARD")) {
        // Obsolete clients name no property: the target doubles as one.
        const Atom property = request.property != None ? request.property : request.target;
        bool served = false;
        if (request.target == connection.atom("MULTIPLE")) {
            if (auto pairs = readX11Property(display, request.requestor, property);
                pairs && pairs->format == 32) {
                std::vector<long> answered = pairs->values;
                // The values are pairs of target and property. For [UTF8_STRING, P1, image/png,
                // P2] with no image on offer, the list written back is [UTF8_STRING, P1,
                // image/png, None], which tells the client which part failed. An odd last value is
                // left alone.
                for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
                    if (!convertOne(event, static_cast<Atom>(answered[i]),
                                    static_cast<Atom>(answered[i + 1]))) {
                        answered[i + 1] = None;
                    }
                }
                XChangeProperty(display, request.requestor, property, connection.atom("ATOM_PAIR"),
                                32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(answered.data()),
                                static_cast<int>(answered.size()));
                served = true;
            }
        } else {
            served = convertOne(event, request.target, property);
        }
        if (served) {
            reply.xselection.property = property;
        }
    }
    // A requestor that has gone meanwhile gives BadWindow, which the error handler swallows.
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

bool X11Clipboard::convertOne(const XEvent& event, Atom target, Atom property) {
    const XSelectionRequestEvent& request = event.xselectionrequest;
    X11Connection& connection = loop_->connection();
    Display* display = connection.display();
    if (target == connection.atom("TARGETS")) {
        // Xlib reads format 32 data as an array of long, 8 bytes each on 64-bit Linux, so a vector
        // of 32-bit integers would be misread.
        std::vector<long> atoms{static_cast<long>(connection.atom("TARGETS")),
                                static_cast<long>(connection.atom("TIMESTAMP")),
                                static_cast<long>(connection.atom("MULTIPLE"))};
        for (const auto& offer : offers_) {
            atoms.push_back(static_cast<long>(offer.target));
        }
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        return true;
    }
    if (target == connection.atom("TIMESTAMP")) {
        const long time = static_cast<long>(ownedSince_);
        XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    auto offer = std::find_if(offers_.begin(), offers_.end(),
                              [&](const Offer& o) { return o.target == target; });
    if (offer == offers_.end()) {
        return false;
    }
    const std::string& data = *offer->data;
    if (data.size() > chunkSize()) {
        // Announce the size, then hand out chunks each time the requestor deletes the property.
        XSelectInput(display, request.requestor, PropertyChangeMask);
        // The event mask has to be in place before the requestor can delete this property: that
        // deletion asks for the first chunk, and if it went unseen the transfer would never move.
        const long size = static_cast<long>(data.size());
        XChangeProperty(display, request.requestor, property, connection.atom("INCR"), 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back(Transfer{request.requestor, property, offer->type, offer->data, 0,
                                      false, SteadyClock::now()});
        return true;
    }
    XChangeProperty(display, request.requestor, property, offer->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    return true;
}

void X11Clipboard::continueTransfers(const XEvent& propertyEvent) {
    const XPropertyEvent& event = propertyEvent.xproperty;
    // Writing a chunk raises a property event as well, with the state PropertyNewValue. Reacting
    // to that one would overwrite the chunk before the requestor has read it.
    if (event.state != PropertyDelete) {
        return;
    }
    Display* display = loop_->display();
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
        if (it->requestor != event.window || it->property != event.atom) {
            continue;
        }
        // With 256 KiB chunks, 600 KiB goes out as 256, 256, 88 and then 0 KiB, one for each
        // deletion. At the end `left` is 0, which produces the closing empty chunk.
        const std::size_t left = it->data->size() - it->offset;
        const std::size_t size = std::min(left, chunkSize());
        // The last chunk is followed by an empty one, which ends the transfer.
        XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                        static_cast<int>(size));
        XFlush(display);
        it->offset += size;
        it->lastActivity = SteadyClock::now();
        if (size == 0) {
            XSelectInput(display, it->requestor, NoEventMask);
            transfers_.erase(it);
        }
        return;
    }
}

void X11Clipboard::dropStalledTransfers() {
    const auto now = SteadyClock::now();
    // Every chunk renews lastActivity, so the limit applies to the pause between two chunks and
    // not to the whole transfer. A deletion that comes after the drop matches no entry and is
    // ignored.
    transfers_.remove_if(
        [&](const Transfer& transfer) { return now - transfer.lastActivity > kStalledTransfer; });
}

std::size_t X11Clipboard::chunkSize() {
    // Counted in units of 4 bytes; 1024 bytes are set aside for the request's own header. With
    // 65535 units this gives 262140 - 1024 = 261116 bytes, just below the 256 KiB cap.
    const long units = XMaxRequestSize(loop_->display());
    const std::size_t requestBytes =
        units > 256 ? static_cast<std::size_t>(units) * 4 - 1024 : std::size_t{256 * 1024};
    return std::min<std::size_t>(requestBytes, 256 * 1024);
}

std::optional<std::string> X11Clipboard::requestTarget(Atom target, Atom& type,
                                                       SteadyClock::time_point deadline) {
    X11Connection& connection = loop_->connection();
    Display* display = connection.display();
    const Atom property = connection.atom(kReadProperty);
    const Atom clipboard = connection.atom("CLIPBOARD");
    // A read that timed out may have left its data here, and it must not pass for the answer to
    // this request.
    XDeleteProperty(display, window_, property);
    XConvertSelection(display, clipboard, target, property, window_, CurrentTime);
    XFlush(display);
    XEvent event;
    if (!loop_->waitForEvent(
            [&](const XEvent& e) {
                // Comparing the target keeps out a late answer to an earlier request that was
                // given up on, which would file one type's data under another's name.
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == clipboard && e.xselection.target == target;
            },
            deadline, event) ||
        event.xselection.property == None) {
        return std::nullopt;
    }
    auto first = readX11Property(display, window_, property, true);
    if (!first) {
        return std::nullopt;
    }
    if (first->type != connection.atom("INCR")) {
        type = first->type;
        if (first->format == 8) {
            return first->bytes;
        }
        // Lists of atoms or numbers, as their raw 32-bit values.
        std::string packed;
        for (const long value : first->values) {
            // Format 32 values arrive as longs and are cut to 4 bytes each in native byte order,
            // the layout readOwner unpacks: three atoms make 12 bytes.
            const auto word = static_cast<std::uint32_t>(value);
            packed.append(reinterpret_cast<const char*>(&word), sizeof word);
        }
        return packed;
    }
    // Deleting the INCR property (done by the read) asks for the first chunk.
    XFlush(display);
    std::string data;
    // The deadline covers all chunks together, and running out of time drops what was collected,
    // so a type is returned whole or not at all. Our own deletions raise events on the same
    // property, hence the test for PropertyNewValue.
    for (;;) {
        if (!loop_->waitForEvent(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
                },
                deadline, event)) {
            return std::nullopt;
        }
        auto chunk = readX11Property(display, window_, property, true);
        XFlush(display);
        if (!chunk) {
            return std::nullopt;
        }
        type = chunk->type;
        // An empty property marks the end of the data. A property that does not exist is something
        // else: the read gives nullopt and the transfer counts as failed.
        if (chunk->bytes.empty() && chunk->values.empty()) {
            return data;
        }
        data += chunk->bytes;
    }
}

std::vector<PasteboardItem> X11Clipboard::readOwner() {
    X11Connection& connection = loop_->connection();
    Display* display = connection.display();
    if (XGetSelectionOwner(display, connection.atom("CLIPBOARD")) == None) {
        return {};
    }
    const auto deadline = SteadyClock::now() + kReadAllBudget;
    Atom type = None;
    const auto targets = requestTarget(connection.atom("TARGETS"), type,
                                       earlier(deadline, SteadyClock::now() + kReadOneBudget));
    if (!targets) {
        return {};
    }
    PasteboardItem item;
    std::set<Atom> asked;
    // Four bytes per atom, as requestTarget packed them; a shorter remainder is ignored.
    for (std::size_t offset = 0; offset + 4 <= targets->size(); offset += 4) {
        std::uint32_t word = 0;
        std::copy_n(targets->data() + offset, 4, reinterpret_cast<char*>(&word));
        const Atom target = word;
        if (target == None || !asked.insert(target).second) {
            continue;
        }
        const std::string name = connection.atomName(target);
        if (name.empty() || metaTargets().contains(name)) {
            continue;
        }
        // Keeps what was read so far. If TARGETS is answered at once and the types then stay
        // silent, they use up 1000, 1000, 1000 and 500 ms, and those after the fourth are not
        // asked for.
        if (SteadyClock::now() >= deadline) {
            break;
        }
        Atom dataType = None;
        auto data =
            requestTarget(target, dataType, earlier(deadline, SteadyClock::now() + kReadOneBudget));
        // A type the owner refuses or is too slow to deliver is left out, without failing the rest
        // of the snapshot.
        if (data) {
            item.representations.push_back({name, std::move(*data)});
        }
    }
    if (item.representations.empty()) {
        return {};
    }
    // Text always shows under the one plain-text type callers look for, whatever the owner
    // calls it (Qt offers only UTF8_STRING and "text/plain").
    auto& representations = item.representations;
    auto find = [&](std::string_view type) {
        return std::find_if(representations.begin(), representations.end(),
                            [&](const PasteboardRepresentation& r) { return r.type == type; });
    };
    // UTF8_STRING is preferred because the name settles the encoding, which a bare "text/plain"
    // does not.
    if (find(kPlainTextType) == representations.end()) {
        auto text = find("UTF8_STRING");
        if (text == representations.end()) {
            text = find("text/plain");
        }
        if (text != representations.end()) {
            // The new element, with its copy of the data, is built before push_back can move the
            // storage, so `text` is still valid when it is read.
            representations.push_back({std::string(kPlainTextType), text->data});
        }
    }
    return {std::move(item)};
}

} // namespace murla
