#pragma once

// A real application window to test a Linux backend against, inside scripts/test-desktop: the GTK
// target (an entry, a text view, a password entry and a read-only text view) or the Qt target (a
// line edit, a text edit and a password line edit), each driven by JSON requests over a pipe.
// launch() returns once the window is shown and active; the destructor closes the window and
// reaps the process.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace murla::test {

// Fails the calling test unless it runs inside scripts/test-desktop.
void requireTestDesktop();

// Reaps a child process that was asked to end, killing it when it has not ended within two
// seconds.
void reapChild(pid_t pid);

class DesktopTarget {
public:
    enum class Toolkit { gtk, qt };

    // Throws std::runtime_error when the target does not come up within the time-out.
    // `environment` ("NAME=value") is added to this process's for the target alone.
    static std::unique_ptr<DesktopTarget>
    launch(Toolkit toolkit, const std::string& title,
           std::chrono::seconds timeout = std::chrono::seconds(30),
           const std::vector<std::string>& environment = {});
    ~DesktopTarget();
    DesktopTarget(const DesktopTarget&) = delete;
    DesktopTarget& operator=(const DesktopTarget&) = delete;

    pid_t pid() const { return pid_; }
    Toolkit toolkit() const { return toolkit_; }

    // One request and its answer; throws std::runtime_error on a time-out or a closed pipe.
    nlohmann::json request(const nlohmann::json& request);

    // Widgets: "entry" (GTK entry / Qt line edit), "view" (GTK text view / Qt text edit),
    // "password" (an entry / line edit that hides its text) and, in the GTK target only,
    // "readonly" (a text view the user cannot edit); in the Qt target only, "list" (a tree view of
    // documents, its current row moved by `setCurrentRow` without taking the focus).
    // `focus("none")` (GTK only) leaves nothing in the window holding the focus, as a click on a
    // page's body does.
    std::string text(const std::string& widget = "entry");
    void setText(const std::string& text, const std::string& widget = "entry");
    // Offsets in the toolkit's own units (characters for GTK, UTF-16 for Qt).
    void select(int start, int end, const std::string& widget = "entry");
    void focus(const std::string& widget = "entry");
    void setCurrentRow(int row);
    // GTK only: an entry that starts (or stops) showing dots instead of its text.
    void setTextHidden(bool hidden, const std::string& widget = "entry");
    // GTK only: how often the states of a label beside the fields were read since the last ask.
    int probedReads();
    bool isActive();

private:
    DesktopTarget(Toolkit toolkit, pid_t pid, int input, int output);
    std::string readLine(std::chrono::milliseconds timeout);

    Toolkit toolkit_;
    pid_t pid_;
    int input_;  // the target's stdin
    int output_; // the target's stdout
    std::string buffered_;
};

} // namespace murla::test
