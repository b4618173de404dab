// A StatusNotifier watcher with its host, as a panel that hosts StatusNotifier icons puts on the
// session bus: it owns org.kde.StatusNotifierWatcher, says a host is registered, and writes one
// line on standard error for each item that registers with it ("registered <service>"), so a test
// can wait for an icon to arrive. "ready" once the name is taken.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const { return items_; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // Qt registers by its bus name or by an object path; the sender is the item's owner.
        const QString item = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        items_ << item;
        std::fprintf(stderr, "registered %s\n", qPrintable(item));
        std::fflush(stderr);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Watcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllContents) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "could not take org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    std::fprintf(stderr, "ready\n");
    std::fflush(stderr);
    return QCoreApplication::exec();
}

#include "StatusNotifierWatcher.moc"
