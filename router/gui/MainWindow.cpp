/*
 * Connects the router core to a Qt window. Create builds the view, routes the core's errors to the
 * message sink and starts the core. A timer then refreshes the status bar every period, and the
 * statistics dialog too while it is shown. Connect, disconnect and link-watch calls run on
 * mWorker, off the UI thread. Each one queues a callback back to the window that updates the
 * link-state label. ShutDown runs once, from close or the destructor, and stops the timers, the
 * message boxes, the worker and then the core, in that order.
 */
#include "MainWindow.h"

#include "AboutDlg.h"
#include "ClientStatisticsDlg.h"
#include "CommandIds.h"
#include "MainView.h"
#include "NetworkServerContainer.h"
#include "RouterCore.h"
#include "StatsFormat.h"
#include "protocol/Version.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimerEvent>

namespace router {

MainWindow::MainWindow(RouterCore& core, PlotOpenGL& plot, QWidget* parent)
    : QMainWindow(parent), mCore(core), mPlot(plot), mStatus(core), mMessages(this), mConnectionDialog(this) {
    setWindowTitle(Title());
    BuildMenu();
    BuildStatusBar();
}

MainWindow::~MainWindow() { ShutDown(); }

QString MainWindow::Title() { return QStringLiteral("Router v") + QString::fromLatin1(protocol::kRouterVersion); }

bool MainWindow::Create() {
    // The view calls back into OnLinkWatch, which drives the periodic link checks.
    mView = new MainView(mPlot, mStatus, [this] { OnLinkWatch(); }, this);
    mView->setObjectName(QStringLiteral("view%1").arg(kViewWindowId));
    setCentralWidget(mView);
    // Confirms that the view really became the central widget before the core is started.
    if (centralWidget() != mView) {
        QMessageBox::critical(this, Title(), QStringLiteral("Failed to create view window"));
        return false;
    }

    mCore.SetErrorNotifier(mMessages.Notifier());
    mCore.Start();
    if (NetworkServerContainer* servers = mCore.ServerList()) {
        servers->SetMessageNotifier(mMessages.Notifier());
    }
    mConnectionDialog.SetServerName(mCore.ServerName());
    // Fills the status bar at once instead of after the first timer period.
    RefreshStatistics();
    mStatisticsTimer.start(kStatisticsPeriodMs, this);
    return true;
}

void MainWindow::BuildMenu() {
    // Each action carries its command id as data, which is what ActionFor matches on.
    auto add = [this](QMenu* menu, const QString& text, int commandId, void (MainWindow::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setData(commandId);
        connect(action, &QAction::triggered, this, handler);
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setData(kCommandAppExit);
    // Exit goes through close, so closeEvent runs ShutDown.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* network = menuBar()->addMenu(QStringLiteral("Network"));
    add(network, QStringLiteral("Connect To Server"), kCommandConnectToServer, &MainWindow::OnConnectToServer);
    add(network, QStringLiteral("Disconnect From Server"), kCommandDisconnectFromServer,
        &MainWindow::OnDisconnectFromServer);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    add(view, QStringLiteral("Client Statistics..."), kCommandViewClientStatistics,
        &MainWindow::OnViewClientStatistics);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help, QStringLiteral("&About Router..."), kCommandAppAbout, &MainWindow::OnAppAbout);
}

void MainWindow::BuildStatusBar() {
    mLinkState = new QLabel(QStringLiteral("Not connected"), this);
    mLinkState->setObjectName(QStringLiteral("linkState"));
    statusBar()->addWidget(mLinkState);
    mStatusFigures = new QLabel(this);
    mStatusFigures->setObjectName(QStringLiteral("statusFigures"));
    statusBar()->addWidget(mStatusFigures, 1);
    statusBar()->setSizeGripEnabled(false);
}

void MainWindow::RefreshStatistics() {
    const RouterReport report = mStatistics.Update(mCore.TakeSample());
    QString figures = QStringLiteral("Upstream: %1 records/s, %2 MB/s   Clients: %3   Streams closed: %4")
                          .arg(report.upstreamRecordsPerSecond, 0, 'f', 0)
                          .arg(report.upstreamBytesPerSecond / 1e6, 0, 'f', 2)
                          .arg(report.ClientCount())
                          .arg(report.streamsClosed);
    for (const ClientReport& client : report.clients) {
        if (client.recorder) {
            figures += QStringLiteral("   Recorder: %1, %2 records")
                           .arg(QString::fromLatin1(RecorderStateText(client.recorder->state)))
                           .arg(client.recorder->recordsWritten);
        }
    }
    mStatusFigures->setText(figures);
    // The dialog is rebuilt only while it is visible. A hidden dialog keeps old rows until
    // OnViewClientStatistics shows it and refreshes at once.
    if (mStatisticsDialog != nullptr && mStatisticsDialog->isVisible()) {
        mStatisticsDialog->ShowReport(report);
    }
    ShowLinkState();
}

void MainWindow::OnViewClientStatistics() {
    // Created on first use as a child of the window; later calls just show it again.
    if (mStatisticsDialog == nullptr) {
        mStatisticsDialog = new ClientStatisticsDlg(this);
    }
    mStatisticsDialog->show();
    mStatisticsDialog->raise();
    mStatisticsDialog->activateWindow();
    RefreshStatistics();
}

void MainWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != mStatisticsTimer.timerId()) {
        QMainWindow::timerEvent(event);
        return;
    }
    RefreshStatistics();
}

// Searches only the actions directly inside each top-level menu. Returns null when no action has
// that id.
QAction* MainWindow::ActionFor(int commandId) const {
    for (QAction* menu : menuBar()->actions()) {
        if (menu->menu() == nullptr) {
            continue;
        }
        for (QAction* action : menu->menu()->actions()) {
            if (action->data().toInt() == commandId) {
                return action;
            }
        }
    }
    return nullptr;
}

void MainWindow::OnConnectToServer() {
    if (mConnectionDialog.exec() != QDialog::Accepted) {
        return;
    }
    ConnectTo(mConnectionDialog.GetServerName());
}

void MainWindow::ConnectTo(const std::string& serverName) {
    mConnectionDialog.SetServerName(serverName);
    // Set on the UI thread and cleared only by the queued callback once the worker is idle, so the
    // label reads "Connecting" until then.
    mConnecting = true;
    mConnectingTo = serverName;
    ShowLinkState();
    // A failure is shown through the core's error notifier.
    RunUpstream([this, serverName] { mCore.OnConnectToServer(serverName); });
}

void MainWindow::OnDisconnectFromServer() {
    RunUpstream([this] { mCore.OnDisconnectFromServer(); });
}

void MainWindow::RunUpstream(std::function<void()> operation) {
    // Runs on the worker thread, so a slow upstream server does not block the UI.
    mWorker.Post([this, operation = std::move(operation)] {
        operation();
        // Dropped if the window has gone by then.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Another posted operation may still be pending; "Connecting" stays until the
                // worker has nothing left to run.
                if (!mWorker.Busy()) {
                    mConnecting = false;
                }
                ShowLinkState();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::ShowLinkState() {
    QString text;
    if (mConnecting) {
        text = QStringLiteral("Connecting to %1...").arg(QString::fromLatin1(mConnectingTo));
    } else if (mCore.IsUpstreamConnected()) {
        text = QStringLiteral("Connected");
    } else {
        text = QStringLiteral("Not connected");
    }
    mLinkState->setText(text);
}

void MainWindow::OnAppAbout() {
    AboutDlg about(this);
    about.exec();
}

void MainWindow::OnLinkWatch() {
    // One watch at a time: while the last one (or a connect) waits on the
    // upstream server, the window goes on showing what it knew.
    if (!mWorker.Busy()) {
        RunUpstream([this] { mCore.OnLinkWatchTick(); });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    ShutDown();
    QMainWindow::closeEvent(event);
}

void MainWindow::ShutDown() {
    // Reached from both closeEvent and the destructor; the second call returns here.
    if (mShutDown) {
        return;
    }
    mShutDown = true;
    if (mView != nullptr) {
        mView->StopTimer();
    }
    mStatisticsTimer.stop();
    // Threads waiting on a message box are let go before the servers they
    // run in are shut down; the worker finishes what it is doing first.
    mMessages.Close();
    mWorker.Stop();
    mCore.Shutdown();
    // Cleared after shutdown, so no later error reaches the message sink this window owns.
    mCore.SetErrorNotifier(nullptr);
}

}  // namespace router
