#pragma once

// Resolves an export request into capture options: checks every fact of the request, runs one
// session on the adapter's pasteboard with the target's own Copy command, and accepts only the
// metadata-only options of that session. Never fails: every refusal, and every failure to send
// the command, gives the plain-text-only options.
//
// Synchronous on the caller's thread, without waits or time-outs. `sendCopyCommand` activates
// the target and posts keys (blocking port calls): call resolve() on the blocking executor.

#include "app/delivery/export/FocusedSelectionExportPasteboardAdapter.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"
#include "core/delivery/export/FocusedSelectionExportCopyCommandPlan.hpp"

#include <exception>
#include <functional>

namespace murla {

// Thrown inside a session when the Copy command was not sent; never reaches resolve()'s caller.
class FocusedSelectionExportCopyCommandPipelineError : public std::exception {
public:
    enum class Case { commandNotSent };

    explicit FocusedSelectionExportCopyCommandPipelineError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return "copy command not sent"; }

private:
    Case case_;
};

struct FocusedSelectionExportCopyCommandPipeline {
    using Request = FocusedSelectionExportCopyCommandPipelineRequest;

    FocusedSelectionExportPasteboardAdapter adapter;
    // True when the command was sent; false or a throw when it was not.
    std::function<bool()> sendCopyCommand;

    SelectionCaptureOptions resolve(const Request& request) const;
};

} // namespace murla
