/*
 * Sets up the window framework, the main window and the message loop for the router, in the order
 * RunRouterWindow calls them: construct RouterApp, InitInstance, the optional start callback and
 * connect, then Run. While Run's loop is active, SIGINT and SIGTERM are turned into a byte on a
 * non-blocking pipe. A socket notifier on the window thread reads that byte and closes the main
 * window. Closing the last window ends the loop, so the core is always shut down by the window,
 * never from inside a signal handler.
 */
#include "RouterApp.h"

#include "MainView.h"
#include "MainWindow.h"
#include "Resources.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QSurfaceFormat>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace router {

namespace {

// True only when the variable exists and is not empty, so DISPLAY set to an empty string does not
// count as a display.
bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// A stop signal only writes a byte; the window thread reads it and closes
// the window.
int gStopPipe[2] = {-1, -1};

// Only write() is called here because it is async-signal-safe. The pipe is non-blocking, so a full
// pipe drops the byte rather than blocking the handler; the window has a byte to read either way.
void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gStopPipe[1], &byte, 1);
}

// Routes SIGINT and SIGTERM to `stop` for its lifetime.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> stop) {
        // pipe2 applies O_NONBLOCK to both ends. If it fails, no notifier or handler is installed
        // and the two signals keep their previous behaviour.
        if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        mNotifier = std::make_unique<QSocketNotifier>(gStopPipe[0], QSocketNotifier::Read);
        // Reads until the non-blocking pipe is empty, so several signals that arrive together give
        // one stop() per activation and leave no byte behind.
        QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [stop = std::move(stop)] {
            char bytes[16];
            while (::read(gStopPipe[0], bytes, sizeof bytes) > 0) {
            }
            stop();
        });
        // SA_RESTART resumes system calls the signal interrupts. The previous actions are saved so
        // the destructor can put them back.
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &mOldInt);
        ::sigaction(SIGTERM, &action, &mOldTerm);
    }
    // Without a notifier the constructor installed nothing, so there is nothing to undo.
    ~StopSignals() {
        if (!mNotifier) {
            return;
        }
        ::sigaction(SIGINT, &mOldInt, nullptr);
        ::sigaction(SIGTERM, &mOldTerm, nullptr);
        // The old handlers are restored before the pipe is closed, so no handler can write to a
        // closed descriptor. The notifier goes before the read end it watches.
        mNotifier.reset();
        ::close(gStopPipe[0]);
        ::close(gStopPipe[1]);
        // Marks the pipe as gone, so a later StopSignals starts from the same state as the first.
        gStopPipe[0] = gStopPipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> mNotifier;
    struct sigaction mOldInt {};
    struct sigaction mOldTerm {};
};

}  // namespace

// A QApplication made elsewhere is reused; mApplication then stays null and this object never
// destroys the framework.
RouterApp::RouterApp(int& argc, char** argv) {
    if (QApplication::instance() == nullptr) {
        // Set before the framework starts, so that the view's context and
        // the window's compositor share cleanly.
        QSurfaceFormat::setDefaultFormat(MainView::RequiredFormat());
        mApplication = std::make_unique<QApplication>(argc, argv);
    }
    InitRouterResources();
    QApplication::setApplicationName(QStringLiteral("Router"));
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
}

// The window goes before the framework.
RouterApp::~RouterApp() { mMainWindow.reset(); }

// Accepts an X display, a Wayland display, or a Qt platform chosen through QT_QPA_PLATFORM.
bool RouterApp::DisplayAvailable() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

bool RouterApp::InitInstance(RouterCore& core) {
    // Socket start-up needs nothing on this platform.
    mMainWindow = std::make_unique<MainWindow>(core, mPlot);
    // A window that failed Create is destroyed at once, so GetMainWindow is null after a false
    // return.
    if (!mMainWindow->Create()) {
        mMainWindow.reset();
        return false;
    }
    mMainWindow->setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
    mMainWindow->move(0, 0);
    mMainWindow->resize(kWindowWidth, kWindowHeight);
    mMainWindow->show();
    // The size asked for is the outer size: take off whatever frame the
    // window system added.
    const QSize frame = mMainWindow->frameGeometry().size() - mMainWindow->size();
    // QSize::isEmpty is true when either dimension is zero or less, so the size is corrected only
    // when the frame adds to both width and height. Example: a 10 by 30 frame makes the client 490
    // by 370, for an outer 500 by 400.
    if (!frame.isEmpty()) {
        mMainWindow->resize(kWindowWidth - frame.width(), kWindowHeight - frame.height());
    }
    // Paints the window now instead of waiting for the message loop.
    mMainWindow->repaint();
    return true;
}

int RouterApp::Run() {
    // exec returns once the main window, the last one, has closed.
    QApplication::setQuitOnLastWindowClosed(true);
    // The signal routing lives only as long as the loop. The lambda checks mMainWindow because a
    // failed InitInstance leaves it null.
    StopSignals signals([this] {
        if (mMainWindow) {
            mMainWindow->close();
        }
    });
    return QApplication::exec();
}

int RunRouterWindow(int& argc, char** argv, RouterCore& core, const std::string& connectHost,
                    const std::function<void()>& started) {
    RouterApp app(argc, argv);
    // Exit code 1 when the window could not be created; the callback and the connect are then
    // skipped.
    if (!app.InitInstance(core)) {
        return 1;
    }
    if (started) {
        started();
    }
    // The connect comes after the callback, so the callback's output comes before any connection
    // attempt; ConnectTo returns at once and the attempt finishes inside the loop.
    if (!connectHost.empty()) {
        app.GetMainWindow()->ConnectTo(connectHost);
    }
    return app.Run();
}

}  // namespace router
