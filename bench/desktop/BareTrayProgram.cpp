// The least a Qt tray program does at start: the application, one icon in the tray, the event
// loop. The latency benchmark starts it beside Murla as the reference for Murla's own start, and
// reads the same line Murla writes once its hot keys are in place.

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap drawing(32, 32);
    drawing.fill(Qt::transparent);
    {
        QPainter painter(&drawing);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(40, 110, 200));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(4, 4, 24, 24);
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &application, &QApplication::quit);
    const QIcon icon(drawing);
    QSystemTrayIcon tray(icon);
    tray.setContextMenu(&menu);
    tray.show();

    // Ready once the event loop turns, as Murla is.
    QTimer::singleShot(0, &application, [] {
        std::fprintf(stderr, "[lifecycle] hot keys ready: bare tray\n");
        std::fflush(stderr);
    });
    return QApplication::exec();
}
