/*
 * Builds a RouterReport from each RouterSample. Update escapes and bounds the sample's texts,
 * turns each counter's growth since the previous Update into a per-second rate, and keeps this
 * sample's totals for the next call. Stream totals live in a map keyed by StreamKey, so a stream
 * is only compared with the same stream of the same session. A stream not seen in the previous
 * Update gets zero rates.
 */
#include "RouterStatistics.h"

#include "PrintableText.h"
#include "platform/Latin1.h"

#include <algorithm>

namespace router {

namespace {

// Zero when no time has passed or when a counter is lower than before, instead of an infinite or
// negative rate; e.g. 1500 now after 500 over 2 seconds gives 500 per second.
double PerSecond(uint64_t now, uint64_t before, double seconds) {
    if (seconds <= 0 || now < before) {
        return 0;
    }
    return static_cast<double>(now - before) / seconds;
}

// The router keeps an application name as the client sent it, quotes and all.
std::string Unquoted(const std::string& text) {
    // Only a pair of quotes at both ends is removed: "App" in quotes becomes App. A lone quote
    // character stays, since the size must be at least 2.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

std::string RouterStatistics::Shown(const std::string& text) {
    return PrintableText(text, kMaxShownBytes, Escape::ControlsAndC1);
}

double ClientReport::RecordsPerSecond() const {
    double total = 0;
    for (const auto& stream : streams) {
        total += stream.recordsPerSecond;
    }
    return total;
}

double ClientReport::BytesPerSecond() const {
    double total = 0;
    for (const auto& stream : streams) {
        total += stream.bytesPerSecond;
    }
    return total;
}

size_t RouterReport::ClientCount() const {
    // The recorder's row is the one with recorder set; it is left out of the count, and in
    // StreamCount its streams are too.
    return static_cast<size_t>(std::count_if(clients.begin(), clients.end(),
                                             [](const ClientReport& client) { return !client.recorder; }));
}

size_t RouterReport::StreamCount() const {
    size_t count = 0;
    for (const auto& client : clients) {
        count += client.recorder ? 0 : client.streams.size();
    }
    return count;
}

// Node name, type name and index joined by newlines. A stream that shows up at another index or
// under another type gets a new key, and so starts again from zero rates.
std::string RouterStatistics::StreamKey(const ClientStatistics& client, size_t index) {
    // A session keeps its node name for its life and its streams in the
    // order they were made; a new session gets a new name.
    return client.nodeName + '\n' + client.streams[index].typeName + '\n' + std::to_string(index);
}

RecorderReport RouterStatistics::ReportRecorder(const RecorderStatistics& recorder) {
    // Paths and file names are UTF-8; a report's texts are Latin-1 where
    // they can be.
    const auto shown = [](const std::string& utf8) {
        // Falls back to the UTF-8 bytes when the conversion fails; either way the text is escaped
        // and cut to kMaxRecorderTextBytes.
        std::string latin1;
        return PrintableText(platform::Utf8ToLatin1(utf8, latin1) ? latin1 : utf8, kMaxRecorderTextBytes,
                             Escape::ControlsAndC1);
    };
    RecorderReport report;
    report.folder = shown(recorder.folder);
    report.state = recorder.state;
    report.stopReason = shown(recorder.stopReason);
    report.recordsWritten = recorder.recordsWritten;
    report.bytesWritten = recorder.bytesWritten;
    return report;
}

StreamReport RouterStatistics::ReportStream(const StreamStatistics& stream, const std::string& key, double seconds,
                                            std::map<std::string, StreamTotals>& next) const {
    StreamReport report;
    report.type = Shown(stream.typeName);
    const size_t listed = std::min(stream.objects.size(), kMaxObjectsListed);
    for (size_t i = 0; i < listed; ++i) {
        report.objects.push_back(Shown(stream.objects[i]));
    }
    // Cannot go below zero: listed is at most the object count.
    report.objectsLeftOut = stream.objects.size() - listed;
    report.recordsSent = stream.recordsSent;
    report.bytesSent = stream.bytesSent;
    report.queueBytes = stream.queueBytes;
    report.queueHighWater = stream.queueHighWater;
    report.closed = Shown(stream.closed);
    // Saved under the key whether or not the stream was known before, so the next Update has
    // something to compare with.
    next[key] = {stream.recordsSent, stream.bytesSent, stream.writes};
    const auto before = mPreviousStreams.find(key);
    // Without an earlier entry the three rates stay at zero.
    if (before != mPreviousStreams.end()) {
        report.recordsPerSecond = PerSecond(stream.recordsSent, before->second.records, seconds);
        report.bytesPerSecond = PerSecond(stream.bytesSent, before->second.bytes, seconds);
        report.writesPerSecond = PerSecond(stream.writes, before->second.writes, seconds);
    }
    return report;
}

RouterReport RouterStatistics::Update(const RouterSample& sample) {
    // On the first Update seconds is 0, which PerSecond turns into zero rates.
    const double seconds = mHavePrevious ? sample.monotonicSeconds - mPrevious.monotonicSeconds : 0;
    RouterReport report;
    report.unixTime = sample.unixTime;
    report.upstreamHost = Shown(sample.upstreamHost);
    report.upstreamConnected = sample.upstreamConnected;
    report.upstreamRecords = sample.upstreamRecords;
    report.upstreamBytes = sample.upstreamBytes;
    report.streamsClosed = sample.streamsClosed;
    if (mHavePrevious) {
        report.upstreamRecordsPerSecond = PerSecond(sample.upstreamRecords, mPrevious.upstreamRecords, seconds);
        report.upstreamBytesPerSecond = PerSecond(sample.upstreamBytes, mPrevious.upstreamBytes, seconds);
    }
    // Built fresh on each Update, so streams missing from this sample are dropped from the saved
    // totals.
    std::map<std::string, StreamTotals> streams;
    for (const ClientStatistics& client : sample.clients) {
        ClientReport& out = report.clients.emplace_back();
        out.node = Shown(client.nodeName);
        out.address = Shown(client.address);
        out.computer = Shown(client.computerName);
        out.application = Shown(Unquoted(client.applicationName));
        out.connectedSeconds = client.connectedSeconds;
        // Only the first kMaxStreamsListed streams are reported and remembered; the rest appear
        // only in streamsLeftOut and never get rates.
        const size_t listed = std::min(client.streams.size(), kMaxStreamsListed);
        for (size_t i = 0; i < listed; ++i) {
            out.streams.push_back(ReportStream(client.streams[i], StreamKey(client, i), seconds, streams));
        }
        out.streamsLeftOut = client.streams.size() - listed;
        if (client.recorder) {
            out.recorder = ReportRecorder(*client.recorder);
        }
    }
    // Only the fields the rates need are kept from the sample.
    mPrevious.upstreamRecords = sample.upstreamRecords;
    mPrevious.upstreamBytes = sample.upstreamBytes;
    mPrevious.monotonicSeconds = sample.monotonicSeconds;
    mPreviousStreams = std::move(streams);
    mHavePrevious = true;
    return report;
}

}  // namespace router
