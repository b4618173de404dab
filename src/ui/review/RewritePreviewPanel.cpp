#include "ui/review/RewritePreviewPanel.hpp"

#include <QGuiApplication>
#include <QVBoxLayout>

#ifdef MURLA_UI_HAS_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace murla::ui {

namespace {

// Keeps the panel on every virtual desktop, as the review follows the user across them until
// a desktop switch ends it.
void makeSticky(QWidget& window) {
#ifdef MURLA_UI_HAS_X11
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) {
        return;
    }
    Display* display = x11->display();
    const Window id = static_cast<Window>(window.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // add
    event.xclient.data.l[1] = static_cast<long>(sticky);
    event.xclient.data.l[3] = 1; // a normal application
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(&sticky), 1);
    XFlush(display);
#else
    (void)window;
#endif
}

} // namespace

RewritePreviewPanel::RewritePreviewPanel(RewritePreviewFloatingInputs inputs,
                                         FloatingPreviewCallbacks callbacks)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("rewritePreviewPanel"));
    setAccessibleName(QStringLiteral("Murla review"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setContent(std::move(inputs), std::move(callbacks));
    resize(720, 360);
}

void RewritePreviewPanel::setContent(RewritePreviewFloatingInputs inputs,
                                     FloatingPreviewCallbacks callbacks) {
    delete content_;
    content_ = new FloatingPreviewView(std::move(inputs), std::move(callbacks), this);
    layout()->addWidget(content_);
}

void RewritePreviewPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    makeSticky(*this);
}

} // namespace murla::ui
