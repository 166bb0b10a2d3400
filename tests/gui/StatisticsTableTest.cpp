// The window's statistics table shows what clients chose to call themselves
// and their objects: every cell escaped and short, whatever was sent.

#include "ClientStatisticsDlg.h"
#include "RouterStatistics.h"

#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// HostileSample builds one client whose address, application name and 300 object names carry
// control characters (escape, bell, newline, carriage return and the lone byte 0x9B) and run to
// thousands of characters, so that both the escaping and the shortening of every cell are reached.
router::RouterSample HostileSample() {
    router::RouterSample sample;
    sample.upstreamHost = "acq-1";
    router::ClientStatistics client;
    client.nodeName = "Node ID: 1001";
    client.address = "10.0.0.7\x1b[2J";
    client.applicationName = "\x1b]0;owned\x07\nsecond line\r\x9b" + std::string(5000, 'a');
    router::StreamStatistics stream;
    stream.typeName = "CscAcqEnt";
    // Each object name is over 2000 characters; the last check expects " (+236 more)", so the cell
    // lists 300 - 236 = 64 names before summing up the rest.
    for (int i = 0; i < 300; ++i) {
        stream.objects.push_back("CSC" + std::to_string(i) + "\n\x1b[31m" + std::string(2000, 'n'));
    }
    client.streams = {stream};
    sample.clients = {client};
    return sample;
}

TEST(StatisticsTableTest, EveryCellIsEscapedAndShortWhateverClientsSent) {
    router::RouterStatistics statistics;
    router::ClientStatisticsDlg dialog;
    dialog.ShowReport(statistics.Update(HostileSample()));

    QTableWidget* table = dialog.Table();
    ASSERT_EQ(table->rowCount(), 1);
    // Every column of the only row must stay within 300 characters and hold nothing in Qt's
    // Other_Control category; columns without an item are skipped.
    for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem* item = table->item(0, column);
        if (item == nullptr) {
            continue;
        }
        const QString text = item->text();
        SCOPED_TRACE(column);
        EXPECT_LE(text.size(), 300);
        for (const QChar c : text) {
            EXPECT_FALSE(c.category() == QChar::Other_Control) << text.toStdString();
        }
    }
    // Control characters come back as text of the form \xHH with upper-case hex, so 0x9B reads
    // "\x9B" and the run of 'a' follows it unchanged.
    const QString application = table->item(0, router::ClientStatisticsDlg::kApplication)->text();
    EXPECT_TRUE(application.startsWith(QStringLiteral("\\x1B]0;owned\\x07\\x0Asecond line\\x0D\\x9Baaa")))
        << application.toStdString();
    EXPECT_EQ(table->item(0, router::ClientStatisticsDlg::kAddress)->text(), QStringLiteral("10.0.0.7\\x1B[2J"));
    const QString objects = table->item(0, router::ClientStatisticsDlg::kObjects)->text();
    EXPECT_TRUE(objects.startsWith(QStringLiteral("CSC0\\x0A\\x1B[31mnnn"))) << objects.toStdString();
    EXPECT_TRUE(objects.endsWith(QStringLiteral(" (+236 more)"))) << objects.toStdString();
}

// The recorder's row names its folder where a client's address goes and
// says how it stands in the last column.
TEST(StatisticsTableTest, TheRecorderRowShowsItsFolderAndState) {
    router::RouterSample sample;
    router::ClientStatistics recorder;
    recorder.nodeName = "recorder";
    recorder.address = "local";
    router::StreamStatistics all;
    all.typeName = "all";
    all.objects = {"CSC1"};
    recorder.streams = {all};
    // The folder stands in the address column, and the stopped state with its reason makes up the
    // closed column as "stopped: disk full".
    recorder.recorder = router::RecorderStatistics{"/data/rec", router::RecorderState::Stopped, "disk full", 3, 3132};
    sample.clients = {recorder};
    router::RouterStatistics statistics;
    router::ClientStatisticsDlg dialog;
    dialog.ShowReport(statistics.Update(sample));

    QTableWidget* table = dialog.Table();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, router::ClientStatisticsDlg::kAddress)->text(), QStringLiteral("/data/rec"));
    EXPECT_EQ(table->item(0, router::ClientStatisticsDlg::kClosed)->text(), QStringLiteral("stopped: disk full"));
    // The summary does not count the recorder's entry as a client or its stream as a data stream,
    // though the sample holds one of each.
    EXPECT_TRUE(dialog.Summary()->text().startsWith(QStringLiteral("0 clients, 0 data streams")))
        << dialog.Summary()->text().toStdString();
}

}  // namespace
