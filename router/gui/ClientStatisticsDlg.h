#pragma once
// "Client Statistics": a table with one row per client data stream in use
// (and a row for a client without one), refreshed by the main window once a
// second while shown. The recorder's row shows its folder as the client and
// its state in the last column. Non-modal; sortable by any column.

#include "RouterStatistics.h"

#include <QDialog>

class QLabel;
class QTableWidget;

namespace router {

class ClientStatisticsDlg : public QDialog {
    Q_OBJECT

public:
    enum Column {
        kAddress,
        kApplication,
        kNode,
        kType,
        kObjects,
        kRecordsPerSecond,
        kMegabytesPerSecond,
        kQueueKiB,
        kHighWaterKiB,
        kWritesPerSecond,
        kClosed,
        kConnectedSeconds,
        kColumnCount
    };

    explicit ClientStatisticsDlg(QWidget* parent = nullptr);

    void ShowReport(const RouterReport& report);

    QTableWidget* Table() const { return mTable; }
    QLabel* Summary() const { return mSummary; }

private:
    void AddRow(const ClientReport& client, const StreamReport* stream);

    QLabel* mSummary;
    QTableWidget* mTable;
    bool mColumnsSized = false;
};

}  // namespace router
