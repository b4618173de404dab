#pragma once

// The frameless popup that hosts the popover's content next to the tray icon: 340 wide, light,
// closed by a click outside it like any popup. The shell opens and closes it; every opening
// also runs the shell's own steps for an opened popover.

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace murla::ui {

class ContentView;

class PopoverWindow : public QWidget {
    Q_OBJECT

public:
    // Takes the content over.
    explicit PopoverWindow(ContentView* content);
    // Builds the content with `makeContent` when the popover is first opened (or its content
    // first asked for): a start does not build widgets nobody sees yet.
    explicit PopoverWindow(std::function<ContentView*()> makeContent);

    ContentView* content();

    // Opens the popover next to `anchor` (the tray icon's geometry in screen coordinates; an
    // empty one puts it by the mouse pointer), or closes it when it is open.
    void toggleAt(const QRect& anchor);
    void showAt(const QRect& anchor);

    // The shell's steps for an opened popover (hot keys, the session refresh, resuming work).
    std::function<void()> onOpened;

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The free area of the screen the popover was opened on.
    QRect availableArea() const;
    // The height the content needs at its width.
    int contentHeight() const;

    // The window's own settings and its empty layout.
    void setUp();
    // Puts `content` in the window; once.
    void adopt(ContentView* content);

    std::function<ContentView*()> makeContent_;
    ContentView* content_ = nullptr;
    QRect anchor_;
    // When the popup last closed: a click on the tray icon closes an open popup before the icon
    // reports it, and must not open it again at once.
    QElapsedTimer sinceHidden_;
};

} // namespace murla::ui
