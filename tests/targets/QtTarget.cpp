// A Qt Widgets window for the desktop tests: a line edit, a text edit, a password line edit
// ("password") and a paste-only field ("pasteonly": a custom widget whose accessible text can be
// read but not edited, so text reaches it only by typing or Ctrl+V) and a list of documents
// ("list", a tree view as editors show beside their text), driven over stdin with the same JSON
// lines as the GTK target (see gtk_target.py), plus
//   {"cmd": "setClipboard", "text": t, "png": base64}  -> {"ok": true}
//   {"cmd": "clipboard"}  -> {"formats": [...], "text": t, "png": base64}
//   {"cmd": "current", "row": n}  -> {"ok": true}: the list's current row, the focus left where
//                                    it is (as an editor marks the document just changed)

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Takes typed characters, Backspace and the paste shortcut at its end; draws its text.
class PasteOnlyField final : public QWidget {
public:
    // A plain QWidget takes no focus from Tab or a click and has no size hint, so both the focus
    // policy and a minimum height are set here; without the height the layout could squeeze the
    // field to nothing.
    explicit PasteOnlyField(QWidget* parent) : QWidget(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(28);
        setAccessibleName(QStringLiteral("Paste-only field"));
    }

    const QString& text() const { return text_; }
    void setText(const QString& text) {
        text_ = text;
        update();
    }

protected:
    // The order matters little to the paste shortcut's text, which is a control character, but it
    // must be matched before the fallback. Only the first character is tested for being printable,
    // after the check that there is one. Other keys go to QWidget, which leaves them for the
    // parent.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Paste)) {
            append(QGuiApplication::clipboard()->text());
        } else if (event->key() == Qt::Key_Backspace) {
            if (!text_.isEmpty()) {
                text_.chop(1);
                update();
            }
        } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
            append(event->text());
        } else {
            QWidget::keyPressEvent(event);
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A one-pixel outline is drawn one pixel past the rectangle's width and height, so the
        // rectangle is shrunk to keep the right and bottom lines inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }

private:
    // Typing and pasting both end up here. There is no caret to insert at, which is why the
    // accessible object reports its caret at the end of the text.
    void append(const QString& more) {
        text_ += more;
        update();
    }

    // The single copy of the text: keys and the "set" request change it, painting and the
    // accessible object read it.
    QString text_;
};

// The field's text and caret for assistive technology; deliberately no editable-text interface.
class PasteOnlyAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role says editable text although no editing interface is offered, so a client sees a
    // text field and finds out that it cannot write to it.
    explicit PasteOnlyAccessible(PasteOnlyField* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    // Clients find the text interface through this call. The result is a bare pointer, so it must
    // be cast to the interface first: as the second base class, it lies at another address than
    // the object itself. Other types, the editable-text one included, go to the base class.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.focusable = true;
        return state;
    }

    // An empty selection at 0, in keeping with a selection count of 0; the calls that would change
    // it do nothing.
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override {}
    // The value is the field's text. The name and the other kinds come from the base class, which
    // knows the accessible name set in the field's constructor.
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? field()->text() : QAccessibleWidget::text(t);
    }
    // The end offset is exclusive: for "hello", 1 and 3 give "el".
    QString text(int startOffset, int endOffset) const override {
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }
    // The field offers no geometry per character: an empty rectangle here, and -1 for no character
    // at a point.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // The cast holds because the constructor accepts nothing but a PasteOnlyField.
    PasteOnlyField* field() const { return static_cast<PasteOnlyField*>(widget()); }
};

// The field has no meta-object of its own (no moc here), so it is asked for as a "QWidget".
QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    // dynamic_cast tells the field apart by its C++ type, where the class name passed in cannot. A
    // null result lets Qt ask the next factory, so other widgets keep their usual accessible
    // objects.
    if (auto* field = dynamic_cast<PasteOnlyField*>(object)) {
        return new PasteOnlyAccessible(field);
    }
    return nullptr;
}

// Writes one answer as one line. JSON escapes line breaks inside strings, so the newline added
// here is the only one. The flush is needed because output to a pipe is buffered and the test
// would wait for a line still held here.
void reply(const QJsonObject& answer) {
    const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // After the application: the factory installed last is asked first, and QtWidgets installs
    // its own while the application is made.
    QAccessible::installFactory(accessibleFactory);
    QWidget window;
    // QApplication has already taken its own options out of argc and argv, so argv[1] is the first
    // argument left for this program.
    window.setWindowTitle(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("Qt target"));
    auto* layout = new QVBoxLayout(&window);
    auto* lineEdit = new QLineEdit(&window);
    auto* textEdit = new QTextEdit(&window);
    auto* password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    auto* pasteOnly = new PasteOnlyField(&window);
    layout->addWidget(lineEdit);
    layout->addWidget(textEdit);
    layout->addWidget(password);
    auto* list = new QTreeWidget(&window);
    list->setHeaderHidden(true);
    for (const char* name : {"notes.txt", "draft.txt", "todo.txt"}) {
        // The item adds itself to the list, which then owns it. Rows count from 0, so "current"
        // with row 1 means draft.txt.
        new QTreeWidgetItem(list, QStringList(QString::fromLatin1(name)));
    }
    layout->addWidget(pasteOnly);
    layout->addWidget(list);
    window.resize(420, 420);

    // Any name but "password" means the plain line edit, so a request without a widget name
    // reaches it too.
    auto lineEditOf = [&](const QString& name) {
        return name == QLatin1String("password") ? password : lineEdit;
    };
    auto textOf = [&](const QString& name) {
        if (name == QLatin1String("pasteonly")) {
            return pasteOnly->text();
        }
        return name == QLatin1String("view") ? textEdit->toPlainText() : lineEditOf(name)->text();
    };
    // Turns one request into one answer. An empty object means that no line is written. The
    // lambdas hold references to main's widgets, which live until the event loop has ended.
    auto handle = [&](const QJsonObject& request) -> QJsonObject {
        const QString cmd = request.value(QLatin1String("cmd")).toString();
        const QString widget = request.value(QLatin1String("widget")).toString();
        QWidget* target = widget == QLatin1String("view")        ? static_cast<QWidget*>(textEdit)
                          : widget == QLatin1String("pasteonly") ? static_cast<QWidget*>(pasteOnly)
                          : widget == QLatin1String("list")
                              ? static_cast<QWidget*>(list)
                              : static_cast<QWidget*>(lineEditOf(widget));
        // For the password field this is the real text, not the dots on the screen.
        if (cmd == QLatin1String("text")) {
            return {{QStringLiteral("text"), textOf(widget)}};
        }
        // Replaces the whole text; a request without "text" empties the field.
        if (cmd == QLatin1String("set")) {
            const QString text = request.value(QLatin1String("text")).toString();
            if (widget == QLatin1String("view")) {
                textEdit->setPlainText(text);
            } else if (widget == QLatin1String("pasteonly")) {
                pasteOnly->setText(text);
            } else {
                lineEditOf(widget)->setText(text);
            }
            return {{QStringLiteral("ok"), true}};
        }
        // Start and end are offsets with the end exclusive. For 2 and 5 the text edit anchors its
        // cursor at 2 and moves it to 5, while the line edit takes a start and a length, 2 and 3.
        // textCursor() returns a copy, so the changed cursor has to be set again.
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
        // Keyboard focus follows the active window, so activation is asked for first. The window
        // system may grant it later or not at all; "ok" means only that it was asked, and the
        // "active" request tells the outcome.
        if (cmd == QLatin1String("focus")) {
            window.activateWindow();
            target->setFocus();
            return {{QStringLiteral("ok"), true}};
        }
        if (cmd == QLatin1String("current")) {
            list->setCurrentItem(list->topLevelItem(request.value(QLatin1String("row")).toInt()));
            return {{QStringLiteral("ok"), true}};
        }
        if (cmd == QLatin1String("active")) {
            return {{QStringLiteral("active"), window.isActiveWindow()}};
        }
        if (cmd == QLatin1String("setClipboard")) {
            // Text and picture go into one data object because each setMimeData call replaces the
            // whole clipboard. The picture's bytes are offered as they came, without decoding
            // them. The clipboard takes ownership of the object.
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
                // When the clipboard holds no PNG this is an empty string; "formats" shows whether
                // one was offered.
                answer.insert(
                    QStringLiteral("png"),
                    QString::fromLatin1(data->data(QStringLiteral("image/png")).toBase64()));
            }
            return answer;
        }
        if (cmd == QLatin1String("quit")) {
            // Only asks the event loop to end, so this handler still runs to its end. No answer is
            // written.
            QCoreApplication::quit();
            return {};
        }
        return {{QStringLiteral("error"), QStringLiteral("unknown request")}};
    };

    // Keeps bytes between reads, because a read can stop in the middle of a line or bring several
    // lines at once.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // The test closed its end, or the read failed. A descriptor at its end stays readable,
            // so the notifier would keep firing until the loop ends if it were left on.
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(got));
        qsizetype newline = 0;
        // Answers every complete line and keeps the rest. After {"cmd":"active"}, a newline and
        // {"cm, the first request is answered and {"cm waits for more bytes. A line that is not a
        // JSON object parses to an empty one and gets the "unknown request" error.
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
    // Showing a window does not make it active at once, so this looks every 20 ms and writes
    // "ready" with the process id when it is. Stopping the timer first keeps that to a single
    // line. A window that never becomes active never reports ready.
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
