#pragma once

// The target's own Copy command as key events: an event sequence that must be exactly key down
// then key up, a sender that turns every failure into an outcome, and the adapter that makes and
// posts the events. On this desktop the down/up pair is one synthesized Ctrl+C chord, made and
// posted through the KeySynth port (both block for X server round trips).

#include "platform/KeySynth.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace murla {

enum class FocusedSelectionExportCopyCommandSenderFailureReason { commandFailed, commandThrew };

struct FocusedSelectionExportCopyCommandSenderOutcome {
    // None: sent.
    std::optional<FocusedSelectionExportCopyCommandSenderFailureReason> failure;

    static FocusedSelectionExportCopyCommandSenderOutcome sent() { return {}; }
    static FocusedSelectionExportCopyCommandSenderOutcome
    failed(FocusedSelectionExportCopyCommandSenderFailureReason reason) {
        return {reason};
    }
    bool isSent() const { return !failure; }

    bool operator==(const FocusedSelectionExportCopyCommandSenderOutcome&) const = default;
};

struct FocusedSelectionExportCopyCommandSender {
    // May throw by its type; the event sender's never does.
    std::function<FocusedSelectionExportCopyCommandSenderOutcome()> send;
};

struct FocusedSelectionExportCopyCommandEventSequence {
    enum class Event { keyDown, keyUp };

    std::vector<Event> events;

    static FocusedSelectionExportCopyCommandEventSequence copyShortcut() {
        return {{Event::keyDown, Event::keyUp}};
    }

    bool operator==(const FocusedSelectionExportCopyCommandEventSequence&) const = default;
};

struct FocusedSelectionExportCopyCommandEventSender {
    // None when the events could not be made.
    std::function<std::optional<FocusedSelectionExportCopyCommandEventSequence>()>
        makeCopyCommandEvents;
    std::function<bool(const FocusedSelectionExportCopyCommandEventSequence&)>
        postCopyCommandEvents;

    // Make, check the sequence, post; every failure is an outcome, nothing is thrown.
    FocusedSelectionExportCopyCommandSender sender() const;
};

struct FocusedSelectionExportCopyCommandCGEventAdapter {
    // The key-down and key-up of one Copy command, found on this keyboard and ready to post.
    struct EventPair {
        SynthesizedKeyEvents chord;

        bool operator==(const EventPair&) const = default;
    };

    // None when the keys cannot be made (no such key, no desktop); errors propagate.
    std::function<std::optional<EventPair>()> makeEvents;
    // False when nothing was posted; errors propagate.
    std::function<bool(const EventPair&)> postEvents;

    // Ctrl+C made by the port's makeChord and sent by its post.
    static FocusedSelectionExportCopyCommandCGEventAdapter standard(KeySynth& keys);

    // An event sender over these two operations with a fresh one-shot box carrying the events
    // from making to posting: a second post without a new make posts nothing.
    FocusedSelectionExportCopyCommandEventSender makeEventSender() const;
};

} // namespace murla
