#pragma once

// The Style Lab history's recording: every preview shown, and the user's verdict on it, kept as an
// example while the history is on; the stored examples shown when it is switched on, and the file
// emptied when it is switched off. The file work runs off the main thread one piece after
// another, so the file sees the verdicts in the order they were given and a verdict finds the
// preview it completes.
//
// The state object owns one and forwards recordStyleLabExample to it. The recorder is handed, in
// its Ports, the review on screen it reads, the examples, their selection and the style error
// message it writes, the history file and the executors; what it keeps of its own is the chain
// of file work and the example waiting for its verdict.

#include "app/state/flows/FlowContext.hpp"
#include "base/Dates.hpp"
#include "base/Published.hpp"
#include "base/Uuid.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {

class StyleLabRecorder final : public std::enable_shared_from_this<StyleLabRecorder> {
public:
    // What the recorder reads and writes of the state object.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        // The history file; none when this session keeps no history.
        const std::shared_ptr<StyleLabHistoryStore>& store;
        const Published<bool>& historyEnabled;
        // The review on screen.
        const Published<std::string>& selectedText;
        const Published<std::string>& proposedText;
        const Published<WritingActionKind>& action;
        const Published<ModelExecutionPolicy>& modelPolicy;
        const Published<std::string>& modelDescription;
        // The application the review's text came from; empty when it is not known.
        std::function<std::string()> rewriteTargetAppName;
        // The frontmost application before Murla, named when the review's is not known.
        const Published<std::string>& previousAppName;
        Published<std::vector<StyleLabExample>>& examples;
        Published<std::optional<Uuid>>& selectedExampleID;
        Published<std::string>& errorMessage;
    };

    static std::shared_ptr<StyleLabRecorder> make(Ports ports);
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

    explicit StyleLabRecorder(Ports ports) : ports_(std::move(ports)) {}

    // Runs `work` on the main thread once the work queued before it has ended, and not at all
    // once the recorder is gone.
    void queueWork(std::function<Task<void>(StyleLabRecorder&)> work);
    // Completes the example waiting for its verdict with `fields`, or appends a new one.
    Task<void> store(StyleLabExample fields);

    Ports ports_;
    std::optional<TaskHandle<void>> historyWrite_;
    // The example recorded for the preview on screen, waiting for its verdict.
    std::optional<Uuid> activeExampleID_;
};

} // namespace murla
