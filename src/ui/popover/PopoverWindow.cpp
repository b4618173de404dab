#include "ui/popover/PopoverWindow.hpp"

#include "app/popover/PopoverPlacement.hpp"
#include "ui/design/WindowAnnouncement.hpp"
#include "ui/popover/ContentView.hpp"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace murla::ui {

namespace {

// A tray click within this long of the popup closing was the click that closed it.
constexpr qint64 kReopenGuardMilliseconds = 300;

PopoverRect popoverRect(const QRect& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QRect qRect(const PopoverRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

} // namespace

PopoverWindow::PopoverWindow(ContentView* content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    setUp();
    adopt(content);
}

PopoverWindow::PopoverWindow(std::function<ContentView*()> makeContent)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), makeContent_(std::move(makeContent)) {
    setUp();
}

void PopoverWindow::setUp() {
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QString());
    setAccessibleName(QStringLiteral("Murla"));
    markAnnouncedWindow(*this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

ContentView* PopoverWindow::content() {
    if (content_ == nullptr && makeContent_) {
        adopt(std::exchange(makeContent_, nullptr)());
    }
    return content_;
}

void PopoverWindow::adopt(ContentView* content) {
    content_ = content;
    setPalette(content->palette());
    layout()->addWidget(content);
    // A line that arrives while the popover is open (a status, a result) makes the content
    // taller; the window follows it instead of cutting the last line off.
    content->installEventFilter(this);
    // A dictation stopped while the popover holds the keyboard (its key typed into it, its
    // button, the cap) ends as one stopped anywhere else: the popover steps aside, as when it
    // loses the keyboard, and the text goes to the window the dictation began in. After the
    // stop's own turn, never from inside it.
    connect(
        content, &ContentView::dictationStopped, this,
        [this] {
            if (isVisible()) {
                hide();
            }
        },
        Qt::QueuedConnection);
}

void PopoverWindow::toggleAt(const QRect& anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    if (sinceHidden_.isValid() && sinceHidden_.elapsed() < kReopenGuardMilliseconds) {
        return;
    }
    showAt(anchor);
}

void PopoverWindow::showAt(const QRect& anchor) {
    anchor_ = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    content()->refreshNow();
    adjustSize();
    place();
    show();
    raise();
    activateWindow();
    // Screen readers follow it as they follow an activated window.
    announceWindowActivated(*this);
    if (onOpened) {
        onOpened();
    }
}

void PopoverWindow::place() {
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
    const QSize size = sizeHint();
    setGeometry(qRect(popover_placement::opening(size.width(), size.height(), popoverRect(anchor_),
                                                 popoverRect(available))));
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    // The content sizes itself when a line arrives while the window shows, and the window's
    // fixed-size layout is not asked again on its own: it would keep its height and cut the
    // content's last lines off.
    if (watched == content_ && event->type() == QEvent::Resize && isVisible() &&
        content_->size() != size()) {
        layout()->invalidate();
        layout()->activate();
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sinceHidden_.start();
    announceWindowDeactivated(*this);
}

} // namespace murla::ui
