#pragma once

// The tray icon: our own drawing for each symbol the tray shows (a theme may lack them, and the
// style's stock icons say nothing about what Murla is doing), following the state object.

#include <QIcon>

#include <functional>
#include <string_view>
#include <vector>

namespace murla {

class MurlaAppState;
class Subscription;

namespace ui {

// The tray's image for one of MurlaApp::menuBarIconName's symbols, drawn at the sizes trays
// use: red with a microphone while recording, orange for a warning, the accent green otherwise,
// each with the state's symbol in white.
QIcon trayIcon(std::string_view symbol);

// Calls `show` with the icon for the state object's current recording and writing-action loop,
// and again whenever either changes. The subscriptions end the following.
std::vector<Subscription> followTrayIcon(MurlaAppState& state,
                                         std::function<void(const QIcon&)> show);

} // namespace ui
} // namespace murla
