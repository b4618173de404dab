/*
 * Keeps at most one setup window reachable through a static pointer that present(), window() and
 * view() share. present() either activates the window it finds there or builds one around a new
 * view, stores it, centres it and shows it. The view closes its host through the callback it is
 * given, and closeEvent() clears the pointer, so the next present() starts afresh.
 */
#include "ui/onboarding/OnboardingWindowPresenter.hpp"

#include "app/state/MurlaAppState.hpp"
#include "ui/design/WindowAnnouncement.hpp"
#include "ui/onboarding/OnboardingView.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

// A QPointer turns null by itself when its widget is destroyed, so callers find null and not a
// dangling pointer even if the window goes without a close event.
QPointer<QWidget>& openWindow() {
    static QPointer<QWidget> window;
    return window;
}

OnboardingWindowPresenter::WindowActivator& activator() {
    static OnboardingWindowPresenter::WindowActivator activate;
    return activate;
}

// The window itself. Closing it in any way (its close button, Done, Skip for now) takes one
// path: the presenter forgets it and it goes.
class OnboardingWindow : public QWidget {
public:
    OnboardingWindow() : QWidget(nullptr, Qt::Window) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
        setWindowTitle(QString::fromLatin1(OnboardingWindowPresenter::kTitle));
        setObjectName(QString::fromLatin1(OnboardingWindowPresenter::kObjectName));
        setAccessibleName(windowTitle());
        // Heard as a window under its title, not as a filler.
        markAnnouncedWindow(*this);
        setFixedSize(OnboardingView::kWidth, OnboardingView::kHeight);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (openWindow() == this) {
            openWindow() = nullptr;
        }
        event->accept();
        // Deletion waits for the event loop because the close can start from a button inside this
        // window, whose handler is still running.
        deleteLater();
    }
};

void centre(QWidget& window) {
    QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // On a free area of 1920 by 1040 at the origin the centre is (959, 519), so a window of 780 by
    // 680 goes to (569, 179).
    window.move(available.center() - QPoint(window.width() / 2, window.height() / 2));
}

} // namespace

void OnboardingWindowPresenter::present(MurlaAppState& appState,
                                        LocalModelDownloadManager& localModels,
                                        OnboardingOperations operations) {
    if (QWidget* existing = openWindow()) {
        activate(*existing);
        return;
    }
    // The step is reset before the view is built, since the view starts from the stored step.
    if (appState.onboardingCompletedAt.value()) {
        appState.setOnboardingStep(MacOnboardingStep::welcome);
    }
    auto* window = new OnboardingWindow();
    QPointer<QWidget> guard(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new OnboardingView(
        appState, localModels,
        [guard] {
            if (guard) {
                guard->close();
            }
        },
        std::move(operations), window);
    layout->addWidget(view);
    openWindow() = window;
    centre(*window);
    activate(*window);
}

QWidget* OnboardingWindowPresenter::window() {
    return openWindow().data();
}

OnboardingView* OnboardingWindowPresenter::view() {
    QWidget* window = openWindow().data();
    return window != nullptr ? window->findChild<OnboardingView*>() : nullptr;
}

void OnboardingWindowPresenter::setWindowActivator(WindowActivator activate) {
    activator() = std::move(activate);
}

void OnboardingWindowPresenter::activate(QWidget& window) {
    // A custom activator replaces the whole sequence, including show().
    if (const auto& custom = activator()) {
        custom(window);
        return;
    }
    if (window.isMinimized()) {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace murla::ui
