#pragma once

// Opens a web address in the user's browser. Tests replace the handler to see what would open.

#include <functional>
#include <string>

namespace murla::ui {

class LinkOpener {
public:
    using Handler = std::function<void(const std::string& address)>;

    LinkOpener() = delete;

    static void open(const std::string& address);
    // An empty handler restores the desktop's default.
    static void setHandler(Handler handler);
};

} // namespace murla::ui
