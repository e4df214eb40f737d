#include "app/startup/LostDisplay_p.h"

#include <unistd.h>

#include <QtGui/qguiapplication_platform.h>
#include <QDebug>
#include <QGuiApplication>
#include <QString>
#include <atomic>

#include "app/startup/ShutdownWatchdog_p.h"

// Last: its macros (Bool, Status, None, ...) would rewrite the Qt headers.
#include <X11/Xlib.h>

namespace {

// What Qt's xcb back end logs before it calls exit(1) on a broken connection.
constexpr char kBrokenConnectionWarning[] = "The X11 connection broke";
// How long a late thread waits for the flush of the thread that ends the process.
constexpr int kCloseMarginMs = 1500;
constexpr char kLostDisplayLine[] = "[Startup] the connection to the display was lost, ending";

std::atomic<QtMessageHandler> nextMessageHandler{nullptr};

[[noreturn]] void endForLostDisplay(bool insideMessageHandler) {
    if (!claimProcessEnd()) {
        // Another thread ends the process; this one must not run exit() meanwhile.
        for (;;) {
            ::pause();
        }
    }
    if (insideMessageHandler) {
        // A message from inside a handler would reach only the standard error output.
        if (const QtMessageHandler next = nextMessageHandler.load()) {
            next(QtWarningMsg, QMessageLogContext(), QString::fromLatin1(kLostDisplayLine));
        }
    } else {
        qWarning().noquote() << QString::fromLatin1(kLostDisplayLine);
    }
    if (!closeReportingOnce(kShutdownFlushMs)) {
        waitForReportingClosed(kShutdownFlushMs + kCloseMarginMs);
    }
    ::_exit(1);
}

void lostDisplayMessageFilter(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
    if (const QtMessageHandler next = nextMessageHandler.load()) {
        next(type, context, message);
    }
    if (type == QtWarningMsg && message.startsWith(QLatin1String(kBrokenConnectionWarning))) {
        endForLostDisplay(true);
    }
}

int onXlibIoError(Display*) {
    endForLostDisplay(false);
}

}  // namespace

void endOnLostDisplay() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    XSetIOErrorHandler(&onXlibIoError);
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (Display* display = x11->display()) {
            watchDisplayConnection(XConnectionNumber(display));
        }
    }
    const QtMessageHandler replaced = qInstallMessageHandler(&lostDisplayMessageFilter);
    if (replaced != &lostDisplayMessageFilter) {
        nextMessageHandler.store(replaced);
    }
}
