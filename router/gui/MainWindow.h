#pragma once
// The router's top-level window: a thin front over the router core. It owns
// the status view and the connection dialog, starts the core's servers when
// created and shuts the core down, in order, when closed. Connecting,
// disconnecting and the link watch run on a worker thread, so the window
// never waits on the upstream server; it shows the last known state.

#include "CoreStatusSource.h"
#include "CoreWorker.h"
#include "ModalMessage.h"
#include "NetworkingDlg.h"
#include "RouterStatistics.h"

#include <QBasicTimer>
#include <QMainWindow>

#include <functional>
#include <string>

class QLabel;

namespace router {

class ClientStatisticsDlg;
class MainView;
class PlotOpenGL;
class RouterCore;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // "Router v" and the Router's version.
    static QString Title();

    // core and plot must outlive the window.
    MainWindow(RouterCore& core, PlotOpenGL& plot, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The creation steps: view, core start (server list, callbacks, logs),
    // connection dialog seeded with this computer's name. False when the
    // view cannot be made.
    bool Create();

    void OnConnectToServer();
    // What "Connect To Server" does once `serverName` is confirmed, without
    // the dialog (the command line's --connect); the name is kept in the
    // dialog. Returns at once; the status bar says "Connecting to ..." until
    // the attempt is over.
    void ConnectTo(const std::string& serverName);
    void OnDisconnectFromServer();
    void OnAppAbout();
    // "View / Client Statistics...": shows the (non-modal) table.
    void OnViewClientStatistics();
    // Takes the router's figures and shows them in the status bar and, when
    // it is shown, the statistics table. Once a second by the window's timer.
    void RefreshStatistics();

    MainView* View() const { return mView; }
    NetworkingDlg& ConnectionDialog() { return mConnectionDialog; }
    // The menu action carrying `commandId`, or null.
    QAction* ActionFor(int commandId) const;
    QLabel* StatusFigures() const { return mStatusFigures; }
    QLabel* LinkState() const { return mLinkState; }
    // True while an upstream operation runs or waits on the worker.
    bool UpstreamBusy() const { return mWorker.Busy(); }
    // Null until first shown.
    ClientStatisticsDlg* StatisticsDialog() const { return mStatisticsDialog; }

    static constexpr int kStatisticsPeriodMs = 1000;

protected:
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void BuildMenu();
    void BuildStatusBar();
    // Runs `operation` on the worker, then ShowLinkState on this thread.
    void RunUpstream(std::function<void()> operation);
    void ShowLinkState();
    void OnLinkWatch();
    void ShutDown();

    RouterCore& mCore;
    PlotOpenGL& mPlot;
    CoreStatusSource mStatus;
    ModalMessage mMessages;
    MainView* mView = nullptr;
    NetworkingDlg mConnectionDialog;
    RouterStatistics mStatistics;
    QBasicTimer mStatisticsTimer;
    QLabel* mStatusFigures = nullptr;
    QLabel* mLinkState = nullptr;
    bool mConnecting = false;  // a connect waits or runs on the worker
    std::string mConnectingTo;
    CoreWorker mWorker;
    ClientStatisticsDlg* mStatisticsDialog = nullptr;
    bool mShutDown = false;
};

}  // namespace router
