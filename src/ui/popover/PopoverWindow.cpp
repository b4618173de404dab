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
    // The layout places the content at the top at the height its width asks for (its lines
    // wrap); the window's own size is set here alone, never by the layout.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

ContentView* PopoverWindow::content() {
    if (content_ == nullptr && makeContent_) {
        adopt(std::exchange(makeContent_, nullptr)());
    }
    return content_;
}

void PopoverWindow::adopt(ContentView* content) {
    content_ = content;
    // The window is as tall as the content when it opens, and may be taller than it later: the
    // content sits at its top, and the room below it shows the content's card.
    setPalette(content->palette());
    static_cast<QVBoxLayout*>(layout())->addWidget(content, 0, Qt::AlignTop);
    // A line that arrives or goes while the popover is open (a status, a result) changes the
    // content's height; the window follows it (see eventFilter).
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
    setGeometry(qRect(popover_placement::opening(
        content_->width(), contentHeight(), popoverRect(anchor_), popoverRect(availableArea()))));
    layout()->activate();
    show();
    raise();
    activateWindow();
    // Screen readers follow it as they follow an activated window.
    announceWindowActivated(*this);
    if (onOpened) {
        onOpened();
    }
}

int PopoverWindow::contentHeight() const {
    return content_->hasHeightForWidth() ? content_->heightForWidth(content_->width())
                                         : content_->sizeHint().height();
}

QRect PopoverWindow::availableArea() const {
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    // The content sizes itself when a line arrives or goes. While the window shows, its header
    // stays where the user may be pointing: the window grows or keeps its height (a line that
    // goes leaves its room, so one that comes back moves nothing), and moves only when it would
    // grow out of the screen's free area.
    if (watched == content_ && event->type() == QEvent::Resize && isVisible()) {
        const QRect frame = qRect(popover_placement::whileShown(
            popoverRect(geometry()), contentHeight(), popoverRect(availableArea())));
        if (frame != geometry()) {
            setGeometry(frame);
        }
        // The content sized itself by its plain size hint; the layout gives it the height its
        // wrapped lines need.
        layout()->invalidate();
        layout()->activate();
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sinceHidden_.start();
    announceWindowDeactivated(*this);
}

} // namespace murla::ui
