#pragma once

// The Style Lab history's recording: every preview shown, and the user's verdict on it, kept as an
// example while the history is on; the stored examples shown when it is switched on, and the file
// emptied when it is switched off. The file work runs off the main thread one piece after
// another, so the file sees the verdicts in the order they were given and a verdict finds the
// preview it completes.
//
// The state object owns one and forwards recordStyleLabExample to it. The recorder reads the
// review on screen and writes the examples, their selection and the style error message, all of
// them the state object's published properties, so it works on the state object itself; what it
// keeps of its own is the chain of file work and the example waiting for its verdict.

#include "base/Uuid.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/styles/StyleLabHistory.hpp"

#include <functional>
#include <optional>

namespace murla {

class MurlaAppState;

class StyleLabRecorder {
public:
    explicit StyleLabRecorder(MurlaAppState& state) : state_(state) {}
    StyleLabRecorder(const StyleLabRecorder&) = delete;
    StyleLabRecorder& operator=(const StyleLabRecorder&) = delete;

    // MurlaAppState::recordStyleLabExample: nothing while the history is off or the review shows
    // no text.
    void record(StyleLabExampleOutcome outcome);
    // The history switched on: the stored examples are shown (an unreadable file keeps those
    // already shown) and, when none is selected, the first one is selected.
    void loadExamplesKeepingSelection();
    // The history switched off: the file is emptied off the main thread, and the examples, the
    // selection and the example waiting for its verdict are forgotten at once.
    void forgetExamples();

private:
    friend struct MurlaAppStateTestAccess;

    // Runs `work` on the main thread once the work queued before it has ended, and not at all
    // once the state object is gone.
    void queueWork(std::function<Task<void>(MurlaAppState&)> work);
    // Completes the example waiting for its verdict with `fields`, or appends a new one.
    Task<void> store(StyleLabExample fields);

    MurlaAppState& state_;
    std::optional<TaskHandle<void>> historyWrite_;
    // The example recorded for the preview on screen, waiting for its verdict.
    std::optional<Uuid> activeExampleID_;
};

} // namespace murla
