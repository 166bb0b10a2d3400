// The dialogs, the main window and its menu, and the application start-up,
// driven with Qt's test module over a real router core.

#include "AboutDlg.h"
#include "ClientStatisticsDlg.h"
#include "CommandIds.h"
#include "CoreStatusSource.h"
#include "FrameProbe.h"
#include "MainView.h"
#include "MainWindow.h"
#include "ModalAnswer.h"
#include "ModalMessage.h"
#include "NetworkServerContainer.h"
#include "NetworkingDlg.h"
#include "PlotOpenGL.h"
#include "RouterApp.h"
#include "RouterCore.h"

#include "Plenvar/PlenvarClient.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "platform/System.h"
#include "protocol/Framing.h"
#include "protocol/Ports.h"
#include "simulator/Simulator.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

// Spawned programs get this process's environment through posix_spawn.
extern char** environ;

namespace gui_test {
namespace {

using namespace std::chrono_literals;

// A program the test starts; killed and reaped at the end.
class TapProcess {
public:
    // The argument strings stay alive in `arguments` for the whole spawn, so argv can point into
    // them; argv ends in a null pointer as posix_spawn needs. posix_spawn does not search PATH, so
    // the first argument must be a path. If spawning fails, mPid stays -1 and Started() reports
    // false.
    explicit TapProcess(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output goes to /dev/null so that it does not mix with the test's
        // output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGTERM and then a blocking waitpid, so the child is reaped and leaves no zombie; the
    // destructor does not return before the child has ended.
    ~TapProcess() {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
    }
    TapProcess(const TapProcess&) = delete;
    TapProcess& operator=(const TapProcess&) = delete;

    bool Started() const { return mPid > 0; }

private:
    pid_t mPid = -1;
};

// On a failed connect within 2000 ms the socket is closed before it is returned, so callers tell
// "nothing listens" by IsValid().
platform::Socket ConnectLoopback(uint16_t port) {
    platform::Socket socket = platform::Socket::CreateTcp();
    if (!socket.Connect(platform::MakeAddress(0x7F000001, port), 2000)) {
        socket.Close();
    }
    return socket;
}

// ---------------------------------------------------------------- dialogs

class NetworkingDlgTest : public ::testing::Test {
protected:
    // Opens the dialog (modal, without blocking) and waits until it is active.
    void Open() {
        // open() shows the dialog window-modally without a nested event loop, so the test keeps
        // control and can type into it; waiting for it to be active lets the focus checks mean
        // something.
        mDialog.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mDialog));
    }

    router::NetworkingDlg mDialog;
};

TEST_F(NetworkingDlgTest, OpensWithTheNameAndTheFocusInTheEditBox) {
    mDialog.SetServerName("acq-server");
    Open();
    EXPECT_EQ(mDialog.windowTitle(), "Server Connection");
    EXPECT_EQ(mDialog.ServerNameEdit()->text(), "acq-server");
    EXPECT_EQ(QApplication::focusWidget(), mDialog.ServerNameEdit());
    EXPECT_TRUE(mDialog.OkButton()->isDefault());
    EXPECT_EQ(mDialog.OkButton()->text(), "OK");
    EXPECT_EQ(mDialog.CancelButton()->text(), "Cancel");
    const auto labels = mDialog.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Computer Name or IP Address");
    // Tab order: OK, Cancel, the edit box.
    mDialog.OkButton()->setFocus();
    // Keys go to whichever widget holds the focus, so each Tab is checked against the next widget
    // in the order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), mDialog.CancelButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), mDialog.ServerNameEdit());
    // The dialog is closed so the fixture destroys a hidden dialog.
    mDialog.reject();
}

TEST_F(NetworkingDlgTest, OkKeepsTheEntryAndCancelDiscardsTheEdit) {
    mDialog.SetServerName("first");
    Open();
    // Selecting all makes the typed address replace "first" instead of being appended to it.
    mDialog.ServerNameEdit()->selectAll();
    QTest::keyClicks(mDialog.ServerNameEdit(), "192.168.7.20");
    // Return presses the default button, OK, which accepts and hides the dialog.
    QTest::keyClick(mDialog.ServerNameEdit(), Qt::Key_Return);
    EXPECT_EQ(mDialog.result(), QDialog::Accepted);
    EXPECT_FALSE(mDialog.isVisible());
    EXPECT_EQ(mDialog.GetServerName(), "192.168.7.20");

    Open();
    EXPECT_EQ(mDialog.ServerNameEdit()->text(), "192.168.7.20");
    // The typed suffix is appended to the kept entry; after Escape (and later Cancel)
    // GetServerName still gives the last accepted name and the next Open shows it again, so a
    // rejected edit never reaches the stored name.
    QTest::keyClicks(mDialog.ServerNameEdit(), "-typo");
    QTest::keyClick(&mDialog, Qt::Key_Escape);
    EXPECT_EQ(mDialog.result(), QDialog::Rejected);
    EXPECT_EQ(mDialog.GetServerName(), "192.168.7.20");

    Open();
    EXPECT_EQ(mDialog.ServerNameEdit()->text(), "192.168.7.20");
    QTest::keyClicks(mDialog.ServerNameEdit(), "-again");
    QTest::mouseClick(mDialog.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(mDialog.result(), QDialog::Rejected);
    EXPECT_EQ(mDialog.GetServerName(), "192.168.7.20");
}

// The dialog does not validate: an empty edit box is accepted and stored as the empty name.
TEST_F(NetworkingDlgTest, AnEmptyEntryIsAcceptedAsItIs) {
    mDialog.SetServerName("acq-server");
    Open();
    mDialog.ServerNameEdit()->clear();
    QTest::mouseClick(mDialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(mDialog.result(), QDialog::Accepted);
    EXPECT_EQ(mDialog.GetServerName(), "");
}

TEST(AboutDlgTest, ShowsTitleVersionAndClosesWithEscape) {
    router::AboutDlg about;
    about.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    EXPECT_EQ(about.windowTitle(), "About Router");
    QStringList texts;
    bool hasIcon = false;
    // The icon is counted as present when any label carries a pixmap.
    for (const QLabel* label : about.findChildren<QLabel*>()) {
        texts << label->text();
        hasIcon = hasIcon || !label->pixmap().isNull();
    }
    EXPECT_TRUE(texts.contains("Router Version 1.2.0"));
    EXPECT_TRUE(hasIcon);
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
}

// ---------------------------------------------------------- message boxes

TEST(ModalMessageTest, AnotherThreadWaitsUntilTheBoxIsClosed) {
    // The presenter callback stands in for the message box; Show is called on another thread and
    // must not return before the presenter has run on this one.
    std::vector<std::string> shown;
    router::ModalMessage messages(nullptr, [&shown](const std::string& text) { shown.push_back(text); });
    std::atomic<bool> returned{false};
    std::thread reporter([&] {
        messages.Show("Error from a server thread");
        returned = true;
    });
    // qWait processes events, which is when the presenter runs on this thread.
    QTest::qWait(300);
    // Presented on this thread once events are processed.
    EXPECT_EQ(shown, std::vector<std::string>{"Error from a server thread"});
    // The presenter here returns at once, so Show in the reporter thread must return soon after.
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 2000));
    reporter.join();
}

TEST(ModalMessageTest, CloseReleasesAWaitingThreadWithoutShowingAnything) {
    int shown = 0;
    router::ModalMessage messages(nullptr, [&shown](const std::string&) { ++shown; });
    std::atomic<bool> returned{false};
    std::thread reporter([&] {
        messages.Show("too late");
        returned = true;
    });
    // sleep_for processes no events, so the message cannot be presented yet and Show is still
    // blocked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned);
    const auto start = std::chrono::steady_clock::now();
    // Close must release the blocked Show within 2 s; the later qWait delivers any queued event,
    // and the count of zero shows that the closed message is never presented.
    messages.Close();
    reporter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    QTest::qWait(50);
    EXPECT_EQ(shown, 0);
}

// ------------------------------------------------------------ main window

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the process id and the test name, so each case gets its own
        // log directory.
        mDirectory = std::filesystem::temp_directory_path() /
                     ("router-window-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(mDirectory);
        mCore = std::make_unique<router::RouterCore>(mDirectory.string());
        mWindow = std::make_unique<router::MainWindow>(*mCore, mPlot);
        // Create also starts the core's servers and the view's timer, as the creation test checks.
        ASSERT_TRUE(mWindow->Create());
        mWindow->resize(500, 400);
        mWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mWindow.get()));
    }
    void TearDown() override {
        // The window goes before the core because it was built on a reference to it; the directory
        // is removed only after both.
        mWindow.reset();
        mCore.reset();
        std::filesystem::remove_all(mDirectory);
    }

    // Triggers "Connect To Server", answers the dialog with `name` (OK) and
    // returns the text of the message box that follows, if one does.
    std::string ConnectTo(const std::string& name) {
        // "(none)" is what the caller sees when no message box appears.
        std::string message = "(none)";
        // Both handlers are in place before the trigger: the check right after the trigger expects
        // the dialog to have been answered already.
        WhenModal<QMessageBox> box([&](QMessageBox* shown) {
            message = shown->text().toStdString();
            shown->accept();
        });
        WhenModal<router::NetworkingDlg> dialog([&](router::NetworkingDlg* shown) {
            shown->ServerNameEdit()->setText(QString::fromStdString(name));
            QTest::mouseClick(shown->OkButton(), Qt::LeftButton);
        });
        mWindow->ActionFor(router::kCommandConnectToServer)->trigger();
        EXPECT_TRUE(dialog.Answered());
        // The connect itself goes on after the dialog closes; its error box, if any, is answered
        // while waiting here.
        WaitForUpstream();
        return message;
    }

    // Until the window's upstream operations are over (a message box from
    // one of them is answered meanwhile).
    void WaitForUpstream() {
        // Up to 15 s for the upstream work to end, then 50 ms more of events so that updates
        // queued at its end are handled.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !mWindow->UpstreamBusy(); }, 15000));
        QTest::qWait(50);
    }

    std::filesystem::path mDirectory;
    router::PlotOpenGL mPlot{[](const std::string&) {}};
    std::unique_ptr<router::RouterCore> mCore;
    std::unique_ptr<router::MainWindow> mWindow;
};

TEST_F(MainWindowTest, TitleMenuAndCommandIds) {
    EXPECT_EQ(mWindow->windowTitle(), "Router v1.2.0");
    struct Item {
        const char* menu;
        const char* text;
        int commandId;
    };
    const Item items[] = {
        {"&File", "E&xit", 57665},
        {"Network", "Connect To Server", 32772},
        {"Network", "Disconnect From Server", 32773},
        {"&View", "Client Statistics...", 32774},
        {"&Help", "&About Router...", 57664},
    };
    QStringList menus;
    for (QAction* menu : mWindow->menuBar()->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, (QStringList{"&File", "Network", "&View", "&Help"}));
    // Each action, found by its command id, must carry its text, be enabled and sit in the named
    // menu.
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        QAction* action = mWindow->ActionFor(item.commandId);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), item.text);
        EXPECT_TRUE(action->isEnabled());
        const auto widgets = action->associatedObjects();
        ASSERT_FALSE(widgets.isEmpty());
        // The first associated object is taken to be the menu that holds the action.
        auto* menu = qobject_cast<QMenu*>(widgets.first());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title(), item.menu);
    }
    // The status view fills the window's central area.
    EXPECT_EQ(mWindow->centralWidget(), mWindow->View());
}

TEST_F(MainWindowTest, CreationStartsTheServersAndOffersThisComputersName) {
    std::string computer;
    ASSERT_TRUE(platform::ComputerName(computer));
    EXPECT_EQ(mWindow->ConnectionDialog().GetServerName(), computer);
    ASSERT_NE(mCore->ServerList(), nullptr);
    // The front port accepting a connection shows that Create started the core's servers.
    EXPECT_TRUE(ConnectLoopback(protocol::kRouterFrontPort).IsValid());
    EXPECT_TRUE(mWindow->View()->IsTimerActive());
}

TEST_F(MainWindowTest, CancelLeavesEverythingAsItWas) {
    const std::string before = mWindow->ConnectionDialog().GetServerName();
    // The box handler is there only to catch a message box; none may appear after Cancel.
    WhenModal<QMessageBox> box([](QMessageBox* shown) { shown->accept(); });
    WhenModal<router::NetworkingDlg> dialog([&](router::NetworkingDlg* shown) {
        EXPECT_EQ(shown->ServerNameEdit()->text().toStdString(), before);
        // "x" is typed before Cancel, so the unchanged name shows that the edit was dropped.
        QTest::keyClicks(shown->ServerNameEdit(), "x");
        QTest::mouseClick(shown->CancelButton(), Qt::LeftButton);
    });
    mWindow->ActionFor(router::kCommandConnectToServer)->trigger();
    EXPECT_TRUE(dialog.Answered());
    QTest::qWait(300);
    EXPECT_FALSE(box.Answered());
    EXPECT_EQ(mWindow->ConnectionDialog().GetServerName(), before);
    EXPECT_FALSE(mCore->IsUpstreamConnected());
}

// Nothing listens on the acquisition server's port here, so both attempts
// fail; the entered names are kept, the empty one passed on as it is.
TEST_F(MainWindowTest, FailedConnectShowsTheErrorAndKeepsTheName) {
    // The failed attempt still stores the entered name in both the dialog and the core.
    EXPECT_EQ(ConnectTo("127.0.0.1"), "Error Connecting to Zorlent");
    EXPECT_FALSE(mCore->IsUpstreamConnected());
    EXPECT_EQ(mWindow->ConnectionDialog().GetServerName(), "127.0.0.1");
    EXPECT_EQ(mCore->ServerName(), "127.0.0.1");

    std::string offered;
    WhenModal<router::NetworkingDlg> dialog([&](router::NetworkingDlg* shown) {
        offered = shown->ServerNameEdit()->text().toStdString();
        // Rejecting from the handler closes the dialog without a connect attempt, so only the
        // offered name is read.
        shown->reject();
    });
    mWindow->ActionFor(router::kCommandConnectToServer)->trigger();
    EXPECT_EQ(offered, "127.0.0.1");

    // The empty name reaches the core unchanged and fails the same way.
    EXPECT_EQ(ConnectTo(""), "Error Connecting to Zorlent");
    EXPECT_EQ(mCore->ServerName(), "");
}

TEST_F(MainWindowTest, ConnectDisconnectAndLossOfTheUpstreamLink) {
    sim::SimulatorOptions options;
    options.bindAddress = "127.0.0.1";
    options.log = [](const std::string&) {};
    // A simulator on the loopback address plays the upstream server.
    sim::Simulator server(options);
    ASSERT_TRUE(server.Start()) << server.LastError();

    EXPECT_EQ(ConnectTo("127.0.0.1"), "(none)");
    EXPECT_TRUE(mCore->IsUpstreamConnected());
    mWindow->ActionFor(router::kCommandDisconnectFromServer)->trigger();
    WaitForUpstream();
    EXPECT_FALSE(mCore->IsUpstreamConnected());

    EXPECT_EQ(ConnectTo("127.0.0.1"), "(none)");
    ASSERT_TRUE(mCore->IsUpstreamConnected());
    // Dropping the server's connections gives no message box; only the core's link state changes.
    server.KillConnections();
    // The view's one-second timer finds the loss, silently.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mCore->IsUpstreamConnected(); }, 3500));
}

// The longest the window thread goes without handling events over `span`.
std::chrono::milliseconds LongestPause(std::chrono::milliseconds span) {
    // Each qWait(20) handles events and returns; the time between two returns is about 20 ms while
    // the window thread is free, and grows by however long a handler blocks it, say 620 ms for a
    // 600 ms call.
    const auto end = std::chrono::steady_clock::now() + span;
    auto last = std::chrono::steady_clock::now();
    std::chrono::milliseconds longest{0};
    while (last < end) {
        QTest::qWait(20);
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
    }
    return longest;
}

// A server that takes commands and never answers (up to the library's 10 s
// reply time-out): neither connecting nor the once-a-second link watch may
// hold the window up; it says it is connecting and draws what it knew.
TEST_F(MainWindowTest, AStalledUpstreamNeverFreezesTheWindow) {
    sim::SimulatorOptions options;
    options.bindAddress = "127.0.0.1";
    options.log = [](const std::string&) {};
    sim::Simulator server(options);
    ASSERT_TRUE(server.Start()) << server.LastError();
    // Any message box, for example from a reply that times out, is accepted so that it cannot hold
    // the test up.
    WhenModal<QMessageBox> box([](QMessageBox* shown) { shown->accept(); });

    EXPECT_EQ(ConnectTo("127.0.0.1"), "(none)");
    ASSERT_TRUE(mCore->IsUpstreamConnected());
    EXPECT_EQ(mWindow->LinkState()->text(), "Connected");
    // While paused the server takes commands and does not answer, so the link watch stays pending;
    // the window must still handle events within 500 ms and keep its view.
    server.SetPaused(true);
    EXPECT_LT(LongestPause(2500ms), 500ms);
    EXPECT_TRUE(mWindow->UpstreamBusy()) << "the link watch waits on the server";
    EXPECT_GT(mWindow->View()->GetViewHeight(), 0);
    server.SetPaused(false);
    WaitForUpstream();

    mWindow->ActionFor(router::kCommandDisconnectFromServer)->trigger();
    WaitForUpstream();
    // Paused before connecting, so the connect attempt itself waits on the server.
    server.SetPaused(true);
    // ConnectTo is called directly, without the dialog; the status label must show the attempt
    // while it waits.
    mWindow->ConnectTo("127.0.0.1");
    EXPECT_LT(LongestPause(1500ms), 500ms);
    EXPECT_EQ(mWindow->LinkState()->text(), "Connecting to 127.0.0.1...");
    EXPECT_TRUE(mWindow->UpstreamBusy());
    server.SetPaused(false);
    WaitForUpstream();
    // Once the server answers, the label leaves the connecting text, whatever the outcome.
    EXPECT_NE(mWindow->LinkState()->text(), "Connecting to 127.0.0.1...");
}

TEST_F(MainWindowTest, AboutOpensTheAboutBox) {
    QString title;
    WhenModal<router::AboutDlg> about([&](router::AboutDlg* shown) {
        title = shown->windowTitle();
        QTest::keyClick(shown, Qt::Key_Return);
    });
    mWindow->ActionFor(router::kCommandAppAbout)->trigger();
    EXPECT_EQ(title, "About Router");
}

TEST_F(MainWindowTest, ExitShutsTheCoreDownInOrder) {
    // Exit must hide the window, stop the view's timer and shut the core down: the server list is
    // gone and the front port refuses connections.
    mWindow->ActionFor(router::kCommandAppExit)->trigger();
    QTest::qWait(50);
    EXPECT_FALSE(mWindow->isVisible());
    EXPECT_FALSE(mWindow->View()->IsTimerActive());
    EXPECT_EQ(mCore->ServerList(), nullptr);
    EXPECT_FALSE(ConnectLoopback(protocol::kRouterFrontPort).IsValid());
}

// A client that sends a bad pre-header: the message thread's text appears in
// a modal box on the window thread.
TEST_F(MainWindowTest, RefusedPreHeaderIsShownInAMessageBox) {
    std::string message;
    WhenModal<QMessageBox> box([&](QMessageBox* shown) {
        message = shown->text().toStdString();
        shown->accept();
    });
    // A raw socket, not the client library, so that any bytes at all can be sent.
    platform::Socket client = ConnectLoopback(protocol::kRouterFrontPort);
    ASSERT_TRUE(client.IsValid());
    // Version 1, a wrong validation code, a body size of 4.
    const unsigned char badPreHeader[12] = {1, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 4, 0, 0, 0};
    ASSERT_EQ(client.Send(badPreHeader, sizeof badPreHeader), 12);
    // qWaitFor handles events, which lets the box raised from the message thread run on this
    // thread and its handler record the text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message.empty(); }, 5000));
    EXPECT_NE(message.find("invalid validation code"), std::string::npos) << message;
}

// ------------------------------------------------------------ application

TEST(RouterAppTest, StartUpPlacesTheWindowAtTheTopLeftWith500By400) {
    // The core lives in an inner block, so it is destroyed before its directory is removed.
    const auto directory = std::filesystem::temp_directory_path() / ("router-app-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    {
        router::RouterCore core(directory.string());
        int argc = 1;
        char name[] = "Router";
        char* argv[] = {name, nullptr};
        router::RouterApp app(argc, argv);
        ASSERT_TRUE(app.InitInstance(core));
        router::MainWindow* window = app.GetMainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(window->isVisible());
        // frameGeometry includes the window frame, so the frame's top-left corner is at 0,0 and
        // the frame measures 500 by 400.
        EXPECT_EQ(window->frameGeometry(), QRect(0, 0, 500, 400));
        EXPECT_EQ(window->windowTitle(), "Router v1.2.0");
        EXPECT_FALSE(window->windowIcon().isNull());
        // Closing the main window alone shuts the core down.
        window->close();
        EXPECT_EQ(core.ServerList(), nullptr);
    }
    std::filesystem::remove_all(directory);
}

TEST(RouterAppTest, StopSignalClosesTheWindowAndEndsTheLoopInOrder) {
    const auto directory = std::filesystem::temp_directory_path() / ("router-stop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    {
        router::RouterCore core(directory.string());
        int argc = 1;
        char name[] = "Router";
        char* argv[] = {name, nullptr};
        router::RouterApp app(argc, argv);
        ASSERT_TRUE(app.InitInstance(core));
        // SIGTERM is raised in this process 300 ms into the event loop; the test expects the
        // application to take it as a request to stop, so Run returns 0 within 5 s with the window
        // hidden and the core shut down.
        QTimer::singleShot(300, [] { ::raise(SIGTERM); });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(app.Run(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(app.GetMainWindow()->isVisible());
        EXPECT_EQ(core.ServerList(), nullptr);
    }
    std::filesystem::remove_all(directory);
}

// The whole chain: an acquisition server, the router window connected to it,
// and two downstream clients with objects open, shown in the status view,
// the status bar and the statistics table. With PLENVAR_SCREENSHOT (and
// PLENVAR_SCREENSHOT_STATISTICS) set, the window (and the table) are saved
// there as PNG files.
TEST(RouterAppTest, WindowShowsTwoConnectedClientsWithTheirStatistics) {
    sim::SimulatorOptions options;
    options.bindAddress = "127.0.0.1";
    options.log = [](const std::string&) {};
    sim::Simulator server(options);
    ASSERT_TRUE(server.Start()) << server.LastError();

    const auto directory = std::filesystem::temp_directory_path() / ("router-shot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    {
        router::RouterCore core(directory.string());
        int argc = 1;
        char name[] = "Router";
        char* argv[] = {name, nullptr};
        router::RouterApp app(argc, argv);
        ASSERT_TRUE(app.InitInstance(core));
        router::MainWindow* window = app.GetMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Connecting directly, without the dialog, and waiting up to 15 s for the link to be up
        // and the window idle.
        window->ConnectTo("127.0.0.1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->UpstreamBusy() && core.IsUpstreamConnected(); }, 15000));

        // The clients are other programs (in this process they would share the
        // client library's process-wide lock with the router's upstream client).
        TapProcess tap({PLENVAR_TAP_PATH, "--router", "--open", "TT1,CSC1", "--rate", "--seconds", "30", "127.0.0.1"});
        ASSERT_TRUE(tap.Started());
        // From here on any message box fails the test.
        WhenModal<QMessageBox> box([](QMessageBox* shown) {
            ADD_FAILURE() << "message box: " << shown->text().toStdString();
            shown->accept();
        });
        router::CoreStatusSource status(core);
        // The object list is built with a blank after each name, so the first client's is "TT1
        // CSC1 ".
        EXPECT_TRUE(QTest::qWaitFor(
            [&status] { return status.GetNumberOfClients() == 1 && status.GetDataObjectList(0) == "TT1 CSC1 "; },
            15000));
        TapProcess second({PLENVAR_TAP_PATH, "--router", "--open", "CSC2", "--rate", "--seconds", "30", "127.0.0.1"});
        ASSERT_TRUE(second.Started());
        EXPECT_TRUE(QTest::qWaitFor(
            [&status] { return status.GetNumberOfClients() == 2 && status.GetDataObjectList(1) == "CSC2 "; }, 15000));
        // A little over two seconds, so that the rates and the view have been refreshed more than
        // once by the one-second timer.
        QTest::qWait(2200);

        ASSERT_EQ(status.GetNumberOfClients(), 2);
        EXPECT_EQ(status.GetDataStreamCount(0), 6);
        EXPECT_EQ(status.GetDataObjectList(0), "TT1 CSC1 ");
        // As the client sent it: in quotes.
        EXPECT_EQ(status.GetClientApplicationName(0), "\"plenvar-tap\"");
        // The client keeps the reply from its first blank on, blank included.
        EXPECT_EQ(status.GetServerApplicationName(), L" zorlent-sim");

        // The status bar: the upstream rate (two continuous channels and a
        // tetrode, about 95 records a second), both clients, nothing closed.
        const QString figures = window->StatusFigures()->text();
        const QRegularExpression bar(QStringLiteral(
            R"(Upstream: ([0-9]+) records/s, ([0-9.]+) MB/s   Clients: 2   Streams closed: 0)"));
        const QRegularExpressionMatch matched = bar.match(figures);
        ASSERT_TRUE(matched.hasMatch()) << figures.toStdString();
        // The bounds 50 and 200 bracket the expected rate of about 95 records a second.
        EXPECT_GT(matched.captured(1).toInt(), 50) << figures.toStdString();
        EXPECT_LT(matched.captured(1).toInt(), 200) << figures.toStdString();
        EXPECT_TRUE(window->statusBar()->isVisible());

        router::MainView* view = window->View();
        const FrameProbe frame(view->grabFramebuffer());
        // Rows are measured down from the top edge h; the client blocks start at h - 126 and are
        // 78 rows each, so with two clients the thick end line is at h - 126 - 2 * 78 = h - 282.
        const int h = view->GetViewHeight();
        // Two client blocks of 78 rows: a thin line under each, a thick one
        // after the last.
        EXPECT_EQ(frame.WhiteRowsNear(view->GetViewWidth() - 5, h - 126 - 65, 2), 1);
        EXPECT_EQ(frame.WhiteRowsNear(view->GetViewWidth() - 5, h - 126 - 78 - 65, 2), 1);
        EXPECT_EQ(frame.WhiteRowsNear(view->GetViewWidth() - 5, h - 126 - 2 * 78, 2), 3);
        // Text must appear in the first client block, about 52 rows below its start.
        EXPECT_GT(frame.WhiteIn(10, h - 126 - 52 - 3, 250, h - 126 - 52 + 11), 40);
        if (const char* path = std::getenv("PLENVAR_SCREENSHOT")) {
            // What the X server shows, as a person would see it.
            const QRect outer = window->frameGeometry();
            // grabWindow takes the screen's pixels, frame included, unlike grabFramebuffer above,
            // which reads only the view.
            const QPixmap shot = window->screen()->grabWindow(0, outer.x(), outer.y(), outer.width(), outer.height());
            EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
        }

        // The statistics table: a row per data stream of each client, the
        // open objects in theirs, refreshed while shown, sortable.
        window->ActionFor(router::kCommandViewClientStatistics)->trigger();
        router::ClientStatisticsDlg* table = window->StatisticsDialog();
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table));
        // The statistics dialog is not modal, so the test keeps running while it is shown; the
        // wait lets it refresh at least once.
        EXPECT_FALSE(table->isModal());
        QTest::qWait(1200);
        QTableWidget* rows = table->Table();
        // Three rows: the first client's TT1 and CSC1 streams and the second client's CSC2 stream.
        ASSERT_EQ(rows->rowCount(), 3);
        auto cell = [rows](int row, int column) {
            const QTableWidgetItem* item = rows->item(row, column);
            return item != nullptr ? item->text().toStdString() : std::string("(none)");
        };
        // Descending by object name as text, TT1 sorts above CSC2, and CSC2 above CSC1.
        rows->sortByColumn(router::ClientStatisticsDlg::kObjects, Qt::DescendingOrder);
        EXPECT_EQ(cell(0, router::ClientStatisticsDlg::kObjects), "TT1");
        EXPECT_EQ(cell(1, router::ClientStatisticsDlg::kObjects), "CSC2");
        EXPECT_EQ(cell(2, router::ClientStatisticsDlg::kObjects), "CSC1");
        EXPECT_EQ(cell(2, router::ClientStatisticsDlg::kAddress), "127.0.0.1");
        EXPECT_EQ(cell(2, router::ClientStatisticsDlg::kApplication), "plenvar-tap");
        EXPECT_EQ(cell(2, router::ClientStatisticsDlg::kType), "CscAcqEnt");
        EXPECT_EQ(cell(2, router::ClientStatisticsDlg::kClosed), "");
        // CSC1 and TT1 belong to the same client, so their node cells match; CSC2 belongs to the
        // second client, so its node differs.
        EXPECT_EQ(cell(2, router::ClientStatisticsDlg::kNode), cell(0, router::ClientStatisticsDlg::kNode));
        EXPECT_NE(cell(1, router::ClientStatisticsDlg::kNode), cell(0, router::ClientStatisticsDlg::kNode));
        const double csc1 = std::stod(cell(2, router::ClientStatisticsDlg::kRecordsPerSecond));
        EXPECT_GT(csc1, 30);
        EXPECT_LT(csc1, 100);
        // Twelve streams are the two clients' streams together, six of them the first client's, as
        // checked above.
        EXPECT_EQ(table->Summary()->text(),
                  "2 clients, 12 data streams (those in use are listed), 0 closed since start");
        // By value, not by text: 62.5 comes before 9.8, and the order holds
        // across refreshes.
        rows->sortByColumn(router::ClientStatisticsDlg::kRecordsPerSecond, Qt::DescendingOrder);
        // After another refresh TT1, the slowest stream, is still last and the rates still fall
        // down the table.
        QTest::qWait(1200);
        EXPECT_EQ(cell(2, router::ClientStatisticsDlg::kObjects), "TT1");
        EXPECT_GT(std::stod(cell(1, router::ClientStatisticsDlg::kRecordsPerSecond)),
                  std::stod(cell(2, router::ClientStatisticsDlg::kRecordsPerSecond)));
        if (const char* path = std::getenv("PLENVAR_SCREENSHOT_STATISTICS")) {
            const QRect outer = table->frameGeometry();
            const QPixmap shot = table->screen()->grabWindow(0, outer.x(), outer.y(), outer.width(), outer.height());
            EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
        }
        // The window is closed inside the block, so the core is shut down before it is destroyed.
        window->close();
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace gui_test
