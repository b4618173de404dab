/*
 * Passes an address to the replacement handler if one is set, and otherwise to the desktop.
 */
#include "ui/settings/LinkOpener.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace murla::ui {

namespace {
LinkOpener::Handler& handler() {
    static LinkOpener::Handler current;
    return current;
}
} // namespace

void LinkOpener::open(const std::string& address) {
    if (const auto& custom = handler()) {
        custom(address);
        return;
    }
    // Strict mode makes a malformed address an invalid QUrl instead of letting Qt repair it.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

void LinkOpener::setHandler(Handler replacement) {
    handler() = std::move(replacement);
}

} // namespace murla::ui
