#include "ui/review/RewritePreviewPanel.hpp"

#include "ui/design/WindowAnnouncement.hpp"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include <string>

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

// Whether a compositing manager draws translucent windows on the panel's screen (it owns the
// _NET_WM_CM_S<screen> selection). Without X11 there is none to ask: the shape is cut.
bool compositingManagerRuns() {
#ifdef MURLA_UI_HAS_X11
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) {
        return false;
    }
    Display* display = x11->display();
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != 0;
#else
    return false;
#endif
}

} // namespace

RewritePreviewPanel::RewritePreviewPanel(RewritePreviewFloatingInputs inputs,
                                         FloatingPreviewCallbacks callbacks)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("rewritePreviewPanel"));
    setAccessibleName(QStringLiteral("Murla review"));
    // A window to screen readers (Qt gives a frameless tool window the client role): its
    // activation by the window manager and its focused control are what they follow.
    markAnnouncedWindow(*this);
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
    updateShape();
}

void RewritePreviewPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
}

void RewritePreviewPanel::updateShape() {
    if (compositingManagerRuns()) {
        clearMask();
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

} // namespace murla::ui
