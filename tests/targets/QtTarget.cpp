// A Qt Widgets window for the desktop tests: a line edit, a text edit and a password line edit
// ("password"), driven over stdin with
// the same JSON lines as the GTK target (see gtk_target.py), plus the clipboard requests
//   {"cmd": "setClipboard", "text": t, "png": base64}  -> {"ok": true}
//   {"cmd": "clipboard"}  -> {"formats": [...], "text": t, "png": base64}

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void reply(const QJsonObject& answer) {
    const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("Qt target"));
    auto* layout = new QVBoxLayout(&window);
    auto* lineEdit = new QLineEdit(&window);
    auto* textEdit = new QTextEdit(&window);
    auto* password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(lineEdit);
    layout->addWidget(textEdit);
    layout->addWidget(password);
    window.resize(420, 300);

    auto lineEditOf = [&](const QString& name) {
        return name == QLatin1String("password") ? password : lineEdit;
    };
    auto textOf = [&](const QString& name) {
        return name == QLatin1String("view") ? textEdit->toPlainText() : lineEditOf(name)->text();
    };
    auto handle = [&](const QJsonObject& request) -> QJsonObject {
        const QString cmd = request.value(QLatin1String("cmd")).toString();
        const QString widget = request.value(QLatin1String("widget")).toString();
        QWidget* target = widget == QLatin1String("view")
                              ? static_cast<QWidget*>(textEdit)
                              : static_cast<QWidget*>(lineEditOf(widget));
        if (cmd == QLatin1String("text")) {
            return {{QStringLiteral("text"), textOf(widget)}};
        }
        if (cmd == QLatin1String("set")) {
            const QString text = request.value(QLatin1String("text")).toString();
            widget == QLatin1String("view") ? textEdit->setPlainText(text)
                                            : lineEditOf(widget)->setText(text);
            return {{QStringLiteral("ok"), true}};
        }
        if (cmd == QLatin1String("select")) {
            const int start = request.value(QLatin1String("start")).toInt();
            const int end = request.value(QLatin1String("end")).toInt();
            if (widget == QLatin1String("view")) {
                QTextCursor cursor = textEdit->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                textEdit->setTextCursor(cursor);
            } else {
                lineEditOf(widget)->setSelection(start, end - start);
            }
            return {{QStringLiteral("ok"), true}};
        }
        if (cmd == QLatin1String("focus")) {
            window.activateWindow();
            target->setFocus();
            return {{QStringLiteral("ok"), true}};
        }
        if (cmd == QLatin1String("active")) {
            return {{QStringLiteral("active"), window.isActiveWindow()}};
        }
        if (cmd == QLatin1String("setClipboard")) {
            auto* data = new QMimeData;
            data->setText(request.value(QLatin1String("text")).toString());
            if (request.contains(QLatin1String("png"))) {
                data->setData(QStringLiteral("image/png"),
                              QByteArray::fromBase64(
                                  request.value(QLatin1String("png")).toString().toLatin1()));
            }
            QGuiApplication::clipboard()->setMimeData(data);
            return {{QStringLiteral("ok"), true}};
        }
        if (cmd == QLatin1String("clipboard")) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            QJsonObject answer;
            if (data != nullptr) {
                answer.insert(QStringLiteral("formats"),
                              QJsonArray::fromStringList(data->formats()));
                answer.insert(QStringLiteral("text"), data->text());
                answer.insert(
                    QStringLiteral("png"),
                    QString::fromLatin1(data->data(QStringLiteral("image/png")).toBase64()));
            }
            return answer;
        }
        if (cmd == QLatin1String("quit")) {
            QCoreApplication::quit();
            return {};
        }
        return {{QStringLiteral("error"), QStringLiteral("unknown request")}};
    };

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(got));
        qsizetype newline = 0;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            const QJsonObject answer = handle(QJsonDocument::fromJson(line).object());
            if (!answer.isEmpty()) {
                reply(answer);
            }
        }
    });

    window.show();
    lineEdit->setFocus();
    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (window.isActiveWindow()) {
            readiness.stop();
            reply({{QStringLiteral("ready"), static_cast<qint64>(::getpid())}});
        }
    });
    readiness.start(20);
    return QApplication::exec();
}
