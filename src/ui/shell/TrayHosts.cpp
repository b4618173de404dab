#include "ui/shell/TrayHosts.hpp"

#include "platform/linux/X11Connection.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QString>

#include <X11/Xlib.h>

#include <string>

namespace murla::ui {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A panel that hangs must not hold up the start or the tray news for long.
constexpr int kBusTimeoutMs = 2000;

} // namespace

TrayHosts::TrayHosts(QObject* parent) : QObject(parent) {
    try {
        x11_ = X11Connection::open();
    } catch (const DesktopUnavailableError&) {
        // No X11 display: no XEmbed tray can come either.
    }
    if (x11_) {
        Display* display = x11_->display();
        trayAtom_ = x11_->atom("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display)));
        managerAtom_ = x11_->atom("MANAGER");
        // A tray that takes the selection tells every client through the root window.
        XSelectInput(display, x11_->root(), StructureNotifyMask);
        XFlush(display);
        auto* notifier =
            new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { readX11Events(); });
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(kWatcherService, bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
                &TrayHosts::statusNotifierWatcherRegistered);
        // A watcher may come first and its host a moment later.
        bus.connect(QString(), kWatcherPath, kWatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this,
                    SLOT(statusNotifierHostRegistered()));
        hostKnown_ = statusNotifierHostPresent();
    }
}

TrayHosts::~TrayHosts() = default;

bool TrayHosts::xembedTrayPresent() {
    if (!x11_) {
        return false;
    }
    const bool owned = XGetSelectionOwner(x11_->display(), trayAtom_) != None;
    // Waiting for the answer may have queued events the socket will not announce again.
    QMetaObject::invokeMethod(this, &TrayHosts::readX11Events, Qt::QueuedConnection);
    return owned;
}

bool TrayHosts::statusNotifierHostPresent() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService).value()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

const char* TrayHosts::name(Kind kind) {
    switch (kind) {
    case Kind::xembed:
        return "xembed";
    case Kind::statusNotifier:
        return "status_notifier";
    }
    return "";
}

void TrayHosts::statusNotifierWatcherRegistered() {
    // A watcher that came back (its panel restarted) knows no host yet, nor the icons of the
    // one before.
    hostKnown_ = false;
    statusNotifierHostRegistered();
}

void TrayHosts::statusNotifierHostRegistered() {
    if (hostKnown_ || !statusNotifierHostPresent()) {
        return;
    }
    hostKnown_ = true;
    Q_EMIT appeared(Kind::statusNotifier);
}

void TrayHosts::readX11Events() {
    Display* display = x11_->display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == managerAtom_ &&
            static_cast<unsigned long>(event.xclient.data.l[1]) == trayAtom_) {
            Q_EMIT appeared(Kind::xembed);
        }
    }
}

} // namespace murla::ui
