#pragma once

// Which system trays the desktop offers, and news of one that appears later: an XEmbed tray (the
// owner of the _NET_SYSTEM_TRAY_S<screen> selection, announced to every client by a MANAGER
// message on the root window) and a StatusNotifier host (org.kde.StatusNotifierWatcher on the
// session bus, with a host registered with it).
//
// Qt decides once per process, at its first tray question (QSystemTrayIcon's constructor or
// isSystemTrayAvailable), whether its icons go to a StatusNotifier host or to an XEmbed tray,
// and keeps that answer for the whole run. So the program asks here first and makes its icon only
// once some tray exists; asking Qt earlier would tie the icon to XEmbed for good.

#include <QObject>

#include <memory>

namespace murla {

class X11Connection;

namespace ui {

class TrayHosts : public QObject {
    Q_OBJECT

public:
    enum class Kind { xembed, statusNotifier };

    // Starts watching at once; news arrives on the thread that made it (the main thread).
    explicit TrayHosts(QObject* parent = nullptr);
    ~TrayHosts() override;

    bool xembedTrayPresent();
    bool statusNotifierHostPresent() const;

    // "xembed" or "status_notifier", as the lifecycle lines write them.
    static const char* name(Kind kind);

Q_SIGNALS:
    // A tray took over: a new XEmbed tray, or a StatusNotifier watcher (with its host) that was
    // not there before, such as a panel that started after the program or started again.
    void appeared(murla::ui::TrayHosts::Kind kind);

private Q_SLOTS:
    void statusNotifierWatcherRegistered();
    void statusNotifierHostRegistered();

private:
    void readX11Events();

    std::unique_ptr<X11Connection> x11_;
    unsigned long trayAtom_ = 0;
    unsigned long managerAtom_ = 0;
    // Whether a host was registered when last looked at, so that one is announced once.
    bool hostKnown_ = false;
};

} // namespace ui
} // namespace murla
