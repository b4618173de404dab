#pragma once

// An application installed from the distribution, started inside scripts/test-desktop with a
// profile of its own under a folder of the test, and stopped with every process it started at
// the end (it runs in a process group of its own). The text it shows is read through the
// accessibility bus, as the program reads it.

#include "platform/linux/AtspiAccessibility.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murla::lab {

class LabApplication {
public:
    struct Launch {
        std::vector<std::string> arguments; // the program first
        // "NAME=value" entries added to (or replacing) what the test inherits.
        std::vector<std::string> environment;
    };

    // Starts the application; it is not yet known to be ready.
    explicit LabApplication(Launch launch);
    ~LabApplication();
    LabApplication(const LabApplication&) = delete;
    LabApplication& operator=(const LabApplication&) = delete;

    // The started process; 0 when it could not be started.
    pid_t pid() const { return pid_; }

    // The process that owns the application's active window: some applications (LibreOffice,
    // Chromium) show their windows from a process they started. Waits until that window is
    // active; absent when it never became so within `timeout`.
    std::optional<pid_t> waitForActiveWindow(std::chrono::seconds timeout);

    // The application's focused element that takes text and reads `text`, waited for; absent
    // after `timeout`.
    std::optional<AccessibleElement> waitForFocusedText(AtspiAccessibility& accessibility,
                                                        pid_t owner, const std::string& text,
                                                        std::chrono::seconds timeout);

    // The text the application itself holds in its focused field, never what its accessibility
    // tree says: the case's own keys select all of it (Right, then Ctrl+A, as a person would),
    // and the application's answer to a request for the PRIMARY selection is the text. The
    // reader takes the PRIMARY selection first, so only the application's new selection answers;
    // the CLIPBOARD, which the program borrows for its pastes, is not touched. Absent when the
    // application took no selection within `timeout`. The field is left with all its text
    // selected.
    static std::optional<std::string> selectAllAndReadPrimary(std::chrono::seconds timeout);
    // The focused field's text as the browsers' page (below) holds it, from its window's title;
    // absent before a field of the page has had the focus.
    static std::optional<std::string> pageFieldText(const std::string& windowTitle);
    // The text of the first cell of a flat OpenDocument sheet, as Calc saved it; absent when the
    // file cannot be read or has no such cell.
    static std::optional<std::string> firstCellOf(const std::filesystem::path& sheet);
    // The text of the first slide's title box in a flat OpenDocument presentation as Impress
    // saved it (`xml`, the file's contents); absent when it has none.
    static std::optional<std::string> firstTitleOf(const std::string& xml);

    // Each starts its application on a document (or page field) holding `text` in a new folder
    // below `folder`, its settings and caches there too.
    //
    // LibreOffice Writer on the GTK 3 toolkit with a fresh profile.
    static Launch writer(const std::filesystem::path& folder, const std::string& text);
    // Writer so on `document`; started again with the same folder while it runs, it hands the
    // document to the Writer already running, which opens it in a window of its own.
    static Launch writerOn(const std::filesystem::path& folder,
                           const std::filesystem::path& document);
    // gedit and mousepad (GTK 3), featherpad (Qt 5, its accessibility switched on).
    static Launch gedit(const std::filesystem::path& folder, const std::string& text);
    static Launch mousepad(const std::filesystem::path& folder, const std::string& text);
    static Launch featherpad(const std::filesystem::path& folder, const std::string& text);
    // Chromium on a local page with a textarea, an input and a contenteditable, the one named
    // focused; the page's script puts the focused field's text in its title.
    static Launch chromiumTextarea(const std::filesystem::path& folder, const std::string& text);
    static Launch chromiumInput(const std::filesystem::path& folder, const std::string& text);
    static Launch chromiumEditable(const std::filesystem::path& folder, const std::string& text);
    // Chromium, so started, on the local `page`.
    static Launch chromiumOn(const std::filesystem::path& folder,
                             const std::filesystem::path& page);
    // Firefox ESR on the same page, all three fields reading `text`, none focused: Tab moves to
    // the textarea, then to the input, then to the contenteditable. Gecko shows its accessibility
    // only when asked to by the environment.
    static Launch firefox(const std::filesystem::path& folder, const std::string& text);
    // Firefox ESR, so started, on the local `page`.
    static Launch firefoxOn(const std::filesystem::path& folder, const std::filesystem::path& page);
    // Thunderbird's main window on a profile with one account, Local Folders (no server), and
    // an identity to write from: Ctrl+N opens the composer. Without the account Thunderbird
    // shows its account wizard instead.
    static Launch thunderbird(const std::filesystem::path& folder);
    // LibreOffice Calc on a sheet whose cell A1 reads `text` and is selected; the sheet is
    // `calcSheet(folder)`.
    static Launch calc(const std::filesystem::path& folder, const std::string& text);
    static std::filesystem::path calcSheet(const std::filesystem::path& folder);
    // LibreOffice Impress on a presentation of one slide whose title box reads `text`.
    static Launch impress(const std::filesystem::path& folder, const std::string& text);
    // gnome-text-editor (GTK 4), a process of its own.
    static Launch gnomeTextEditor(const std::filesystem::path& folder, const std::string& text);
    // Kate (Qt 5, its accessibility switched on), a new instance.
    static Launch kate(const std::filesystem::path& folder, const std::string& text);
    // xterm and xfce4-terminal (VTE) running a program that writes whatever reaches the
    // terminal to "typed.txt" in `folder`, key by key.
    static Launch xterm(const std::filesystem::path& folder, const std::string& text);
    static Launch xfce4Terminal(const std::filesystem::path& folder, const std::string& text);

private:
    pid_t pid_ = 0;
};

} // namespace murla::lab
