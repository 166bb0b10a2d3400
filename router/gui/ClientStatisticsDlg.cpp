/*
 * Fills the Client Statistics table from a RouterReport. ShowReport clears the table and, with
 * sorting off, adds one row per stream in use through AddRow, or one stream-less row for a client
 * with none, then turns sorting back on. Figures go in as FigureItem cells, which show rounded
 * text but compare by their exact value, so numeric columns sort by number rather than as strings.
 * Columns are sized to their contents once, at the first report that has any rows.
 */
#include "ClientStatisticsDlg.h"

#include "StatsFormat.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace router {

namespace {

// A cell that shows a figure rounded but sorts by its value.
class FigureItem : public QTableWidgetItem {
public:
    FigureItem(double value, int decimals) : QTableWidgetItem(QString::number(value, 'f', decimals)), mValue(value) {
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Two FigureItems compare by value. Against any other item type this falls back to the base
    // class's text comparison.
    bool operator<(const QTableWidgetItem& other) const override {
        if (const auto* figure = dynamic_cast<const FigureItem*>(&other)) {
            return mValue < figure->mValue;
        }
        return QTableWidgetItem::operator<(other);
    }

private:
    double mValue;
};

// Converts as Latin-1, one character per byte of text.
QTableWidgetItem* TextItem(const std::string& text) { return new QTableWidgetItem(QString::fromLatin1(text)); }

}  // namespace

ClientStatisticsDlg::ClientStatisticsDlg(QWidget* parent)
    : QDialog(parent), mSummary(new QLabel(this)), mTable(new QTableWidget(0, kColumnCount, this)) {
    setWindowTitle(QStringLiteral("Client Statistics"));
    setModal(false);
    mTable->setHorizontalHeaderLabels({QStringLiteral("Client"), QStringLiteral("Application"),
                                       QStringLiteral("Node"), QStringLiteral("Stream"), QStringLiteral("Objects"),
                                       QStringLiteral("Records/s"), QStringLiteral("MB/s"),
                                       QStringLiteral("Queue KiB"), QStringLiteral("High-water KiB"),
                                       QStringLiteral("Writes/s"), QStringLiteral("Closed"),
                                       QStringLiteral("Connected s")});
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->verticalHeader()->setVisible(false);
    mTable->horizontalHeader()->setStretchLastSection(true);
    mTable->setSortingEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mSummary);
    layout->addWidget(mTable);
    // Starts sorted by the client column, ascending.
    mTable->sortByColumn(kAddress, Qt::AscendingOrder);
    resize(1060, 220);
}

void ClientStatisticsDlg::AddRow(const ClientReport& client, const StreamReport* stream) {
    const int row = mTable->rowCount();
    mTable->insertRow(row);
    // The recorder's row shows where it records and how it stands.
    mTable->setItem(row, kAddress, TextItem(client.recorder ? client.recorder->folder : client.address));
    mTable->setItem(row, kApplication, TextItem(client.application));
    mTable->setItem(row, kNode, TextItem(ShortNodeName(client.node)));
    mTable->setItem(row, kConnectedSeconds, new FigureItem(client.connectedSeconds, 0));
    if (client.recorder) {
        const RecorderReport& recorder = *client.recorder;
        // Gives the state text followed by ": " and the reason, or the state text alone when there
        // is no reason.
        const std::string reason = recorder.stopReason.empty() ? "" : ": " + recorder.stopReason;
        mTable->setItem(row, kClosed, TextItem(RecorderStateText(recorder.state) + reason));
    }
    if (stream == nullptr) {
        return;
    }
    mTable->setItem(row, kType, TextItem(stream->type));
    mTable->setItem(row, kObjects, TextItem(ObjectsField(*stream, 200)));
    mTable->setItem(row, kRecordsPerSecond, new FigureItem(stream->recordsPerSecond, 1));
    // Bytes per second to decimal megabytes: 2,500,000 B/s shows as 2.500.
    mTable->setItem(row, kMegabytesPerSecond, new FigureItem(stream->bytesPerSecond / 1e6, 3));
    // Binary kibibytes, rounded: 3,072 queued bytes show as 3.
    mTable->setItem(row, kQueueKiB, new FigureItem(static_cast<double>(stream->queueBytes) / 1024, 0));
    mTable->setItem(row, kHighWaterKiB, new FigureItem(static_cast<double>(stream->queueHighWater) / 1024, 0));
    mTable->setItem(row, kWritesPerSecond, new FigureItem(stream->writesPerSecond, 1));
    // For the recorder, the Closed column already holds its state, so the stream's closed text
    // must not overwrite it.
    if (!client.recorder) {
        mTable->setItem(row, kClosed, TextItem(stream->closed.empty() ? "" : stream->closed));
    }
}

void ClientStatisticsDlg::ShowReport(const RouterReport& report) {
    mSummary->setText(QStringLiteral("%1 clients, %2 data streams (those in use are listed), %3 closed since start")
                          .arg(report.ClientCount())
                          .arg(report.StreamCount())
                          .arg(report.streamsClosed));
    // Rows go in unsorted; the table sorts them again by the column chosen.
    mTable->setSortingEnabled(false);
    // Drops every row, along with its items, before the rows are rebuilt.
    mTable->setRowCount(0);
    for (const ClientReport& client : report.clients) {
        bool shown = false;
        for (const StreamReport& stream : client.streams) {
            if (StreamInUse(stream)) {
                AddRow(client, &stream);
                shown = true;
            }
        }
        // A client with no stream in use still gets one row, so it stays visible in the table.
        if (!shown) {
            AddRow(client, nullptr);
        }
    }
    mTable->setSortingEnabled(true);
    // Sized only once, so column widths are not reset on every refresh. Waiting for rows gives the
    // resize some contents to measure.
    if (!mColumnsSized && mTable->rowCount() > 0) {
        mTable->resizeColumnsToContents();
        mColumnsSized = true;
    }
}

}  // namespace router
