/*
 * Sends a Copy chord in two layers: the adapter makes and posts the real chord, while the event
 * sender above it passes on only an abstract down/up sequence. makeEventSender joins them through
 * a shared slot that making fills and posting empties, so a make has to come before a post. The
 * sender runs the two in that order and turns a throw from either into an outcome.
 */
#include "app/delivery/export/FocusedSelectionExportCopyCommandEventSender.hpp"

#include "platform/KeyChord.hpp"

#include <memory>
#include <utility>

namespace murla {

namespace {

// Confined to one event sender and its one caller.
struct FocusedSelectionExportCopyCommandPendingCGEvents {
    // Empty before the first make, after a make that gave no events, and once a post has taken
    // them.
    std::optional<FocusedSelectionExportCopyCommandCGEventAdapter::EventPair> events;
};

} // namespace

FocusedSelectionExportCopyCommandSender
FocusedSelectionExportCopyCommandEventSender::sender() const {
    return {[make = makeCopyCommandEvents, post = postCopyCommandEvents] {
        using Outcome = FocusedSelectionExportCopyCommandSenderOutcome;
        using Reason = FocusedSelectionExportCopyCommandSenderFailureReason;
        std::optional<FocusedSelectionExportCopyCommandEventSequence> sequence;
        try {
            sequence = make();
        } catch (...) {
            return Outcome::failed(Reason::commandThrew);
        }
        // A lone key down, or key up before key down, fails here before post runs, so no key is
        // left pressed by a partial sequence.
        if (!sequence ||
            *sequence != FocusedSelectionExportCopyCommandEventSequence::copyShortcut()) {
            return Outcome::failed(Reason::commandFailed);
        }
        try {
            return post(*sequence) ? Outcome::sent() : Outcome::failed(Reason::commandFailed);
        } catch (...) {
            return Outcome::failed(Reason::commandThrew);
        }
    }};
}

FocusedSelectionExportCopyCommandCGEventAdapter
FocusedSelectionExportCopyCommandCGEventAdapter::standard(KeySynth& keys) {
    // Both lambdas hold the port by reference, so it must outlive this adapter and the senders
    // made from it.
    return {
        .makeEvents = [&keys]() -> std::optional<EventPair> {
            auto chord = keys.makeChord({virtual_key::c, KeyModifier::control});
            if (!chord) {
                return std::nullopt;
            }
            return EventPair{*chord};
        },
        .postEvents = [&keys](const EventPair& pair) { return keys.post(pair.chord); },
    };
}

FocusedSelectionExportCopyCommandEventSender
FocusedSelectionExportCopyCommandCGEventAdapter::makeEventSender() const {
    auto pending = std::make_shared<FocusedSelectionExportCopyCommandPendingCGEvents>();
    return {
        .makeCopyCommandEvents = [pending, make = makeEvents]()
            -> std::optional<FocusedSelectionExportCopyCommandEventSequence> {
            auto pair = make();
            if (!pair) {
                // Drops a pair that an earlier make left unposted; otherwise a post after this
                // failed make would send those old events.
                pending->events.reset();
                return std::nullopt;
            }
            pending->events = std::move(pair);
            return FocusedSelectionExportCopyCommandEventSequence::copyShortcut();
        },
        .postCopyCommandEvents =
            [pending,
             post = postEvents](const FocusedSelectionExportCopyCommandEventSequence& sequence) {
                if (sequence != FocusedSelectionExportCopyCommandEventSequence::copyShortcut()) {
                    return false;
                }
                // The slot is emptied before posting, so a post that fails or throws uses the pair
                // up too, and a retry needs a new make.
                auto pair = std::exchange(pending->events, std::nullopt);
                if (!pair) {
                    return false;
                }
                return post(*pair);
            },
    };
}

} // namespace murla
