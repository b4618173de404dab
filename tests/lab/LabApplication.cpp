#include "lab/LabApplication.hpp"

#include "platform/linux/X11Workspace.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

extern char** environ;

namespace murla::lab {

namespace fs = std::filesystem;

namespace {

// The test's environment with `own` entries added or put in place of the inherited ones.
std::vector<std::string> environmentWith(const std::vector<std::string>& own) {
    std::vector<std::string> variables = own;
    for (char** each = environ; *each != nullptr; ++each) {
        const std::string_view entry(*each);
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(own.begin(), own.end(),
                         [&](const std::string& mine) { return mine.starts_with(name); })) {
            variables.emplace_back(entry);
        }
    }
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& each : strings) {
        result.push_back(each.data());
    }
    result.push_back(nullptr);
    return result;
}

// Settings, caches and data of a desktop application kept inside the test's folder: nothing of
// an earlier run (a restored session, an autosave) changes what it shows.
std::vector<std::string> privateHomes(const fs::path& folder) {
    fs::create_directories(folder);
    return {"XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_DATA_HOME=" + (folder / "data").string(),
            "XDG_CACHE_HOME=" + (folder / "cache").string(), "GSETTINGS_BACKEND=memory"};
}

fs::path fileWith(const fs::path& folder, const std::string& name, const std::string& text) {
    fs::create_directories(folder);
    const fs::path file = folder / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A local page with a textarea, an input and a contenteditable, `values` in them in that order,
// and the one with the id `focused` focused when it has loaded (none when it is empty). The page
// names itself "Fields", and shows the focused field's text as the page holds it in its title,
// "Fields|<text>|", at every change (pageFieldText reads it back).
fs::path fieldsPage(const fs::path& folder, const std::array<std::string, 3>& values,
                    const std::string& focused) {
    const std::string onload =
        focused.empty() ? "" : " onload=\"document.getElementById('" + focused + "').focus()\"";
    return fileWith(
        folder, "fields.html",
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Fields</title></head>\n"
        "<body" +
            onload + ">\n<textarea id=\"area\" rows=\"4\" cols=\"40\">" + values[0] +
            "</textarea>\n<input id=\"line\" type=\"text\" size=\"40\" value=\"" + values[1] +
            // Spaces at either end of the text would otherwise collapse in the editable block.
            "\">\n<div id=\"rich\" contenteditable=\"true\" style=\"white-space: pre-wrap\">" +
            values[2] +
            "</div>\n<script>\n"
            "function shown() {\n"
            "  const field = document.activeElement;\n"
            "  if (!field || !['area', 'line', 'rich'].includes(field.id)) return;\n"
            "  const text = field.id === 'rich' ? field.textContent : field.value;\n"
            "  document.title = 'Fields|' + text + '|';\n"
            "}\n"
            "document.addEventListener('input', shown);\n"
            "document.addEventListener('focusin', shown);\n"
            "</script>\n</body></html>\n");
}

LabApplication::Launch chromium(const fs::path& folder, const std::string& text,
                                const std::string& field) {
    const auto value = [&](const std::string& id) { return id == field ? text : std::string(); };
    return LabApplication::chromiumOn(
        folder, fieldsPage(folder, {value("area"), value("line"), value("rich")}, field));
}

// A program in a terminal that writes whatever reaches the terminal to "typed.txt" in `folder`,
// unbuffered and silent: each key is in the file at once. `text` is shown first, as a prompt.
std::vector<std::string> typedIntoFile(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    return {"sh", "-c", "printf '%s' \"$1\"; stty -icanon -isig -echo; exec cat > \"$0\"",
            (folder / "typed.txt").string(), text};
}

// The text of the first OpenDocument paragraph (<text:p>) in `xml` after `from` and before `end`;
// absent when there is none.
std::optional<std::string> paragraphIn(const std::string& xml, std::size_t from, std::size_t end) {
    const auto paragraph = xml.find("<text:p", from);
    if (paragraph == std::string::npos || paragraph > end) {
        return std::nullopt;
    }
    const auto open = xml.find('>', paragraph);
    if (open == std::string::npos || xml[open - 1] == '/') {
        return std::string();
    }
    const auto close = xml.find("</text:p>", open);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // The paragraph's text: runs of spaces are <text:s/> (with text:c="n" for n of them), other
    // markup (spans) is dropped, entities are read.
    std::string text;
    for (std::size_t at = open + 1; at < close;) {
        if (xml[at] == '<') {
            const auto tagEnd = xml.find('>', at);
            const std::string tag = xml.substr(at, tagEnd - at + 1);
            if (tag.starts_with("<text:s")) {
                int count = 1;
                if (const auto c = tag.find("text:c=\""); c != std::string::npos) {
                    count = std::stoi(tag.substr(c + 8));
                }
                text.append(static_cast<std::size_t>(count), ' ');
            }
            at = tagEnd + 1;
        } else if (xml[at] == '&') {
            const auto semicolon = xml.find(';', at);
            const std::string entity = xml.substr(at, semicolon - at + 1);
            text += entity == "&amp;"    ? "&"
                    : entity == "&lt;"   ? "<"
                    : entity == "&gt;"   ? ">"
                    : entity == "&quot;" ? "\""
                    : entity == "&apos;" ? "'"
                                         : entity;
            at = semicolon + 1;
        } else {
            text += xml[at++];
        }
    }
    return text;
}

} // namespace

LabApplication::LabApplication(Launch launch) {
    std::vector<std::string> environment = environmentWith(launch.environment);
    auto argv = pointers(launch.arguments);
    auto envp = pointers(environment);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: what the application starts is stopped with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0) {
        pid_ = 0;
    }
    posix_spawnattr_destroy(&attributes);
}

LabApplication::~LabApplication() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    test::reapChild(pid_);
    // Helpers that outlived the first process (LibreOffice's, Chromium's) go with the group.
    ::kill(-pid_, SIGKILL);
}

std::optional<pid_t> LabApplication::waitForActiveWindow(std::chrono::seconds timeout) {
    ManualExecutor main;
    X11Workspace workspace(main);
    std::optional<pid_t> found;
    test::pumpUntil(
        main,
        [&] {
            // The application's own process, or one in its process group.
            const auto front = workspace.frontmostApplication();
            if (front && front->pid > 0 && ::getpgid(front->pid) == pid_) {
                found = front->pid;
            }
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<AccessibleElement>
LabApplication::waitForFocusedText(AtspiAccessibility& accessibility, pid_t owner,
                                   const std::string& text, std::chrono::seconds timeout) {
    std::optional<AccessibleElement> found;
    const bool reached = test::eventually(
        [&] {
            found = accessibility.focusedElement(owner);
            return found && accessibility.stringAttribute(*found, ax::value) == text;
        },
        timeout);
    return reached ? found : std::nullopt;
}

std::optional<std::string> LabApplication::selectAllAndReadPrimary(std::chrono::seconds timeout) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr),
                                                              &XCloseDisplay);
    if (!display) {
        return std::nullopt;
    }
    Display* x = display.get();
    const Window reader = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    const Atom property = XInternAtom(x, "MURLA_LAB_PRIMARY", False);
    XSetSelectionOwner(x, XA_PRIMARY, reader, CurrentTime);
    XSync(x, False);
    if (XGetSelectionOwner(x, XA_PRIMARY) != reader) {
        return std::nullopt;
    }
    // Right first: an application whose whole text is already selected may not announce the
    // same selection again.
    test::TestKeyboard keyboard;
    keyboard.chord({}, XK_Right);
    keyboard.chord({XK_Control_L}, XK_a);
    const bool taken = test::eventually(
        [&] {
            const Window owner = XGetSelectionOwner(x, XA_PRIMARY);
            return owner != None && owner != reader;
        },
        timeout);
    if (!taken) {
        return std::nullopt;
    }
    XConvertSelection(x, XA_PRIMARY, utf8, property, reader, CurrentTime);
    XFlush(x);
    std::optional<std::string> text;
    bool answered = false;
    test::eventually(
        [&] {
            while (!answered && XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
                if (event.type != SelectionNotify || event.xselection.selection != XA_PRIMARY) {
                    continue;
                }
                answered = true;
                if (event.xselection.property == None) {
                    continue;
                }
                Atom type = None;
                int format = 0;
                unsigned long items = 0;
                unsigned long left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(x, reader, property, 0, 1L << 22, True, AnyPropertyType,
                                       &type, &format, &items, &left, &data) == Success &&
                    data != nullptr && format == 8 && (type == utf8 || type == XA_STRING)) {
                    text = std::string(reinterpret_cast<const char*>(data), items);
                }
                if (data != nullptr) {
                    XFree(data);
                }
            }
            return answered;
        },
        timeout);
    XDestroyWindow(x, reader);
    return text;
}

std::optional<std::string> LabApplication::pageFieldText(const std::string& windowTitle) {
    constexpr std::string_view kStart = "Fields|";
    const auto start = windowTitle.find(kStart);
    const auto end = windowTitle.rfind('|');
    if (start == std::string::npos || end == std::string::npos || end < start + kStart.size()) {
        return std::nullopt;
    }
    return windowTitle.substr(start + kStart.size(), end - start - kStart.size());
}

std::optional<std::string> LabApplication::firstCellOf(const fs::path& sheet) {
    std::ifstream file(sheet, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream read;
    read << file.rdbuf();
    const std::string xml = read.str();
    const auto cell = xml.find("<table:table-cell");
    if (cell == std::string::npos) {
        return std::nullopt;
    }
    return paragraphIn(xml, cell, xml.find("</table:table-cell>", cell));
}

std::optional<std::string> LabApplication::firstTitleOf(const std::string& xml) {
    // Master pages hold title boxes of their own, empty: the slides come after them.
    const auto slide = xml.find("<draw:page ");
    const auto title =
        slide == std::string::npos ? slide : xml.find("presentation:class=\"title\"", slide);
    if (title == std::string::npos) {
        return std::nullopt;
    }
    return paragraphIn(xml, title, xml.find("</draw:frame>", title));
}

LabApplication::Launch LabApplication::writer(const fs::path& folder, const std::string& text) {
    return writerOn(folder, fileWith(folder, "note.txt", text));
}

LabApplication::Launch LabApplication::writerOn(const fs::path& folder, const fs::path& document) {
    Launch launch;
    launch.arguments = {"/usr/lib/libreoffice/program/soffice",
                        "-env:UserInstallation=file://" + (folder / "profile").string(),
                        "--norestore",
                        "--nologo",
                        "--writer",
                        document.string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("SAL_USE_VCLPLUGIN=gtk3");
    return launch;
}

LabApplication::Launch LabApplication::gedit(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/gedit", "--standalone",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    return launch;
}

LabApplication::Launch LabApplication::mousepad(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/mousepad", "--disable-server",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    return launch;
}

LabApplication::Launch LabApplication::featherpad(const fs::path& folder, const std::string& text) {
    // Its save would otherwise first add a line break to the document, an edit of its own that
    // Ctrl+Z takes back before anything the case did.
    fileWith(folder / "config" / "featherpad", "fp.conf",
             "[text]\nappendEmptyLine=false\nremoveTrailingSpaces=false\n");
    Launch launch;
    launch.arguments = {"/usr/bin/featherpad", "--standalone",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    return launch;
}

LabApplication::Launch LabApplication::chromiumTextarea(const fs::path& folder,
                                                        const std::string& text) {
    return chromium(folder, text, "area");
}

LabApplication::Launch LabApplication::chromiumInput(const fs::path& folder,
                                                     const std::string& text) {
    return chromium(folder, text, "line");
}

LabApplication::Launch LabApplication::chromiumEditable(const fs::path& folder,
                                                        const std::string& text) {
    return chromium(folder, text, "rich");
}

LabApplication::Launch LabApplication::chromiumOn(const fs::path& folder, const fs::path& page) {
    Launch launch;
    // The machine's own tests run as root, where Chromium starts only without its sandbox.
    launch.arguments = {"/usr/bin/chromium",
                        "--no-sandbox",
                        "--user-data-dir=" + (folder / "profile").string(),
                        "--no-first-run",
                        "--no-default-browser-check",
                        "--force-renderer-accessibility",
                        "--disable-dev-shm-usage",
                        "--password-store=basic",
                        "--disable-gpu",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "file://" + page.string()};
    launch.environment = privateHomes(folder);
    return launch;
}

LabApplication::Launch LabApplication::firefox(const fs::path& folder, const std::string& text) {
    // Nothing focused by the page: a person's Tab reaches each field. Gecko gives a field that a
    // script focused as the page loaded no place on screen until the focus moves.
    return firefoxOn(folder, fieldsPage(folder, {text, text, text}, ""));
}

LabApplication::Launch LabApplication::firefoxOn(const fs::path& folder, const fs::path& page) {
    const fs::path profile = folder / "profile";
    // A first start that shows the page alone: no welcome, no default-browser question, no
    // session to restore, and nothing fetched that a page on disk does not need.
    fileWith(profile, "user.js",
             "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
             "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
             "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
             "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
             "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
             "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
             "user_pref(\"app.normandy.enabled\", false);\n"
             "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
             "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
             "user_pref(\"network.captive-portal-service.enabled\", false);\n"
             "user_pref(\"network.connectivity-service.enabled\", false);\n");
    Launch launch;
    launch.arguments = {"/usr/bin/firefox-esr", "--no-remote", "--profile", profile.string(),
                        "file://" + page.string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("GNOME_ACCESSIBILITY=1");
    return launch;
}

LabApplication::Launch LabApplication::thunderbird(const fs::path& folder) {
    const fs::path profile = folder / "profile";
    fileWith(profile, "prefs.js",
             "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
             "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n"
             "user_pref(\"mail.accountmanager.localfoldersserver\", \"server1\");\n"
             "user_pref(\"mail.account.account1.server\", \"server1\");\n"
             "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
             "user_pref(\"mail.server.server1.type\", \"none\");\n"
             "user_pref(\"mail.server.server1.hostname\", \"Local Folders\");\n"
             "user_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
             "user_pref(\"mail.server.server1.userName\", \"nobody\");\n"
             "user_pref(\"mail.identity.id1.fullName\", \"Lab User\");\n"
             "user_pref(\"mail.identity.id1.useremail\", \"lab@example.invalid\");\n"
             "user_pref(\"mail.identity.id1.valid\", true);\n"
             // No offer of a new address from a provider, no start page, no questions.
             "user_pref(\"mail.provider.enabled\", false);\n"
             "user_pref(\"mailnews.start_page.enabled\", false);\n"
             "user_pref(\"mail.shell.checkDefaultClient\", false);\n"
             "user_pref(\"mail.rights.version\", 1);\n"
             "user_pref(\"app.donation.eoy.version.viewed\", 999);\n"
             "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
             "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n");
    Launch launch;
    launch.arguments = {"/usr/bin/thunderbird", "--no-remote", "--profile", profile.string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("GNOME_ACCESSIBILITY=1");
    return launch;
}

fs::path LabApplication::calcSheet(const fs::path& folder) {
    return folder / "sheet.fods";
}

LabApplication::Launch LabApplication::calc(const fs::path& folder, const std::string& text) {
    // A flat OpenDocument sheet: a text file Calc opens without asking how to read it, and saves
    // again without asking which format to keep.
    const fs::path sheet = fileWith(
        folder, calcSheet(folder).filename().string(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " office:version=\"1.2\""
        " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
        "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>" +
            text +
            "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
            "</office:body></office:document>\n");
    Launch launch;
    launch.arguments = {"/usr/lib/libreoffice/program/soffice",
                        "-env:UserInstallation=file://" + (folder / "profile").string(),
                        "--norestore",
                        "--nologo",
                        "--calc",
                        sheet.string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("SAL_USE_VCLPLUGIN=gtk3");
    return launch;
}

LabApplication::Launch LabApplication::impress(const fs::path& folder, const std::string& text) {
    // A paragraph's leading space is dropped unless written as a space element.
    const std::string paragraph = text.starts_with(' ') ? "<text:s/>" + text.substr(1) : text;
    // A flat OpenDocument presentation, opened and saved without a question about its format.
    const fs::path presentation = fileWith(
        folder, "slides.fodp",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document"
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
        " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\""
        " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " office:version=\"1.2\""
        " office:mimetype=\"application/vnd.oasis.opendocument.presentation\">\n"
        "<office:master-styles><style:master-page style:name=\"Default\"/></office:master-styles>\n"
        "<office:body><office:presentation><draw:page draw:name=\"page1\""
        " draw:master-page-name=\"Default\">"
        // A presentation style makes the frame the slide's title box, not a text box of its own.
        "<draw:frame presentation:style-name=\"pr1\" draw:layer=\"layout\""
        " presentation:class=\"title\" svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\""
        " svg:height=\"3cm\"><draw:text-box><text:p>" +
            paragraph +
            "</text:p></draw:text-box></draw:frame></draw:page></office:presentation></office:body>"
            "</office:document>\n");
    Launch launch;
    launch.arguments = {"/usr/lib/libreoffice/program/soffice",
                        "-env:UserInstallation=file://" + (folder / "profile").string(),
                        "--norestore",
                        "--nologo",
                        "--impress",
                        presentation.string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("SAL_USE_VCLPLUGIN=gtk3");
    return launch;
}

LabApplication::Launch LabApplication::gnomeTextEditor(const fs::path& folder,
                                                       const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/gnome-text-editor", "--standalone",
                        fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    return launch;
}

LabApplication::Launch LabApplication::kate(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/kate", "--new", fileWith(folder, "note.txt", text).string()};
    launch.environment = privateHomes(folder);
    launch.environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    return launch;
}

LabApplication::Launch LabApplication::xterm(const fs::path& folder, const std::string& text) {
    Launch launch;
    launch.arguments = {"/usr/bin/xterm", "-e"};
    for (auto& each : typedIntoFile(folder, text)) {
        launch.arguments.push_back(std::move(each));
    }
    launch.environment = privateHomes(folder);
    return launch;
}

LabApplication::Launch LabApplication::xfce4Terminal(const fs::path& folder,
                                                     const std::string& text) {
    Launch launch;
    // Its own process: without --disable-server a terminal already running opens the window.
    launch.arguments = {"/usr/bin/xfce4-terminal", "--disable-server", "-x"};
    for (auto& each : typedIntoFile(folder, text)) {
        launch.arguments.push_back(std::move(each));
    }
    launch.environment = privateHomes(folder);
    return launch;
}

} // namespace murla::lab
