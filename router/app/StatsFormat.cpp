#include "StatsFormat.h"

#include "PrintableText.h"
#include "platform/System.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace router {

namespace {

constexpr double kMegabyte = 1e6;

// Formats into a 512-byte buffer. A longer result is cut to 511 characters, and a formatting error
// gives an empty string.
std::string Printf(const char* format, auto... values) {
    char text[512];
    const int length = std::snprintf(text, sizeof text, format, values...);
    if (length < 0) {
        return {};
    }
    return std::string(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

// width >= 3
std::string Cut(const std::string& text, size_t width) {
    // At most width bytes: the first width - 3 characters and three dots; e.g. "abcdefgh" at width
    // 6 becomes "abc...".
    return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

// A table cell: the table goes to a terminal whose encoding is unknown, so
// only printable ASCII reaches it.
std::string Cell(const std::string& text, size_t width) {
    // Cut then holds the cell to width whatever PrintableText returned.
    return Cut(PrintableText(text, width, Escape::AllButAscii), width);
}

std::string LocalTimeNow() {
    std::tm parts{};
    // A failing clock shows as "?" instead of a time.
    if (!platform::LocalTimeNow(parts)) {
        return "?";
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// One table line for a stream. With no stream it is a line for the client alone: "-" as the type,
// blank stream columns, then the connected seconds.
std::string StreamRow(const ClientReport& client, const StreamReport* stream) {
    const std::string node = ShortNodeName(client.node);
    const std::string who = Cell(client.address, 15);
    const std::string application = Cell(client.application, 14);
    if (stream == nullptr) {
        return Printf("%-6s %-15s %-14s %-11s %-16s %9s %8s %8s %9s %9s %-8s %7.0f\n", node.c_str(), who.c_str(),
                      application.c_str(), "-", "", "", "", "", "", "", "", client.connectedSeconds);
    }
    const std::string type = Cell(stream->type, 11);
    const std::string objects = Cell(ObjectsField(*stream, 16), 16);
    // An open stream shows "-" under closed.
    const std::string closed = stream->closed.empty() ? "-" : Cell(stream->closed, 8);
    // Bytes per second become MB/s, and queue sizes are divided down to whole KiB.
    return Printf("%-6s %-15s %-14s %-11s %-16s %9.1f %8.3f %8.1f %9zu %9zu %-8s %7.0f\n", node.c_str(), who.c_str(),
                  application.c_str(), type.c_str(), objects.c_str(), stream->recordsPerSecond,
                  stream->bytesPerSecond / kMegabyte, stream->writesPerSecond, stream->queueBytes / 1024,
                  stream->queueHighWater / 1024, closed.c_str(), client.connectedSeconds);
}

// The recorder's line under its row.
std::string RecorderLine(const RecorderReport& recorder) {
    // The stop reason follows the state only when there is one.
    const std::string reason = recorder.stopReason.empty() ? "" : ": " + Cell(recorder.stopReason, 160);
    return Printf("recorder %s: %s%s; %llu records, %.3f MB written\n", Cell(recorder.folder, 80).c_str(),
                  RecorderStateText(recorder.state), reason.c_str(),
                  static_cast<unsigned long long>(recorder.recordsWritten),
                  static_cast<double>(recorder.bytesWritten) / kMegabyte);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Texts are one byte per character (Latin-1).
            out += Printf("\\u%04x", static_cast<unsigned>(byte));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    // NaN and infinity cannot be written in JSON and come out as 0; other values get three
    // decimals.
    return std::isfinite(value) ? Printf("%.3f", value) : "0";
}

std::string JsonStream(const StreamReport& stream) {
    std::string objects;
    for (const auto& object : stream.objects) {
        // Separators go only between names, so the array has no trailing comma.
        objects += (objects.empty() ? "" : ", ") + JsonString(object);
    }
    return "{\"type\": " + JsonString(stream.type) + ", \"objects\": [" + objects +
           "], \"objects_more\": " + std::to_string(stream.objectsLeftOut) +
           ", \"records_sent\": " + std::to_string(stream.recordsSent) +
           ", \"bytes_sent\": " + std::to_string(stream.bytesSent) +
           ", \"records_per_s\": " + JsonNumber(stream.recordsPerSecond) +
           ", \"bytes_per_s\": " + JsonNumber(stream.bytesPerSecond) +
           ", \"writes_per_s\": " + JsonNumber(stream.writesPerSecond) +
           ", \"queue_bytes\": " + std::to_string(stream.queueBytes) +
           ", \"queue_high_water\": " + std::to_string(stream.queueHighWater) +
           ", \"closed\": " + (stream.closed.empty() ? "null" : JsonString(stream.closed)) + "}";
}

std::string JsonRecorder(const RecorderReport& recorder) {
    // Begins with its own comma and newline, since JsonClient appends it right after streams_more.
    return ",\n     \"recording\": {\"folder\": " + JsonString(recorder.folder) + ", \"state\": \"" +
           RecorderStateText(recorder.state) + "\", \"reason\": " +
           (recorder.stopReason.empty() ? "null" : JsonString(recorder.stopReason)) +
           ", \"records_written\": " + std::to_string(recorder.recordsWritten) +
           ", \"bytes_written\": " + std::to_string(recorder.bytesWritten) + "}";
}

std::string JsonClient(const ClientReport& client) {
    std::string streams;
    for (const auto& stream : client.streams) {
        streams += (streams.empty() ? "\n      " : ",\n      ") + JsonStream(stream);
    }
    const std::string recording = client.recorder ? JsonRecorder(*client.recorder) : "";
    // The client's rates are sums over its listed streams only, and the node is given by its short
    // name.
    return "{\"node\": " + JsonString(ShortNodeName(client.node)) + ", \"address\": " + JsonString(client.address) +
           ", \"computer\": " + JsonString(client.computer) + ", \"application\": " +
           JsonString(client.application) + ", \"connected_s\": " + JsonNumber(client.connectedSeconds) +
           ", \"records_per_s\": " + JsonNumber(client.RecordsPerSecond()) +
           ", \"bytes_per_s\": " + JsonNumber(client.BytesPerSecond()) + ",\n     \"streams\": [" + streams +
           "], \"streams_more\": " + std::to_string(client.streamsLeftOut) + recording + "}";
}

}  // namespace

const char* RecorderStateText(RecorderState state) {
    switch (state) {
        case RecorderState::Waiting:
            return "waiting";
        case RecorderState::Recording:
            return "recording";
        case RecorderState::Closed:
            return "closed";
        case RecorderState::Stopped:
            return "stopped";
    }
    // A value outside the four cases gives "?".
    return "?";
}

bool StreamInUse(const StreamReport& stream) {
    // A stream counts as in use once it has objects open, has sent records, or has closed.
    return !stream.objects.empty() || stream.recordsSent != 0 || !stream.closed.empty();
}

std::string ShortNodeName(const std::string& node) {
    static const std::string prefix = "Node ID: ";
    // Strips a leading "Node ID: "; any other name is returned unchanged.
    return node.compare(0, prefix.size(), prefix) == 0 ? node.substr(prefix.size()) : node;
}

// Joins names with commas until the text passes width, then adds " (+N more)" for the objects left
// out. When both do not fit, the names are cut so that the count stays whole. Example, width 16,
// names alpha, beta and gamma with 2 left out: the text is "alpha,beta,gamma" (16) and the note is
// 10 long, so 26 > 16. Since 16 >= 14 the result is "alp..." + " (+2 more)", 16 in all.
std::string ObjectsField(const StreamReport& stream, size_t width) {
    std::string text;
    for (const auto& object : stream.objects) {
        if (text.size() > width) {
            break;
        }
        text += (text.empty() ? "" : ",") + object;
    }
    const std::string more =
        stream.objectsLeftOut == 0 ? "" : " (+" + std::to_string(stream.objectsLeftOut) + " more)";
    if (text.size() + more.size() <= width) {
        return text + more;
    }
    // The count matters more than the names it follows.
    return width >= more.size() + 4 ? Cut(text, width - more.size()) + more : Cut(text + more, width);
}

std::string FormatStatsTable(const RouterReport& report) {
    // No upstream host yet shows as "(none)".
    const std::string host = report.upstreamHost.empty() ? "(none)" : report.upstreamHost;
    std::string text = Printf("%s  upstream %s %s  %.1f rec/s  %.3f MB/s  clients %zu  streams %zu  closed %llu\n",
                              LocalTimeNow().c_str(), Cell(host, 40).c_str(),
                              report.upstreamConnected ? "connected" : "not connected",
                              report.upstreamRecordsPerSecond, report.upstreamBytesPerSecond / kMegabyte,
                              report.ClientCount(), report.StreamCount(),
                              static_cast<unsigned long long>(report.streamsClosed));
    // Without clients the table is the summary line alone, with no column headings.
    if (report.clients.empty()) {
        return text;
    }
    text += Printf("%-6s %-15s %-14s %-11s %-16s %9s %8s %8s %9s %9s %-8s %7s\n", "node", "address", "application",
                   "type", "objects", "rec/s", "MB/s", "writes/s", "queue KiB", "high KiB", "closed", "up s");
    for (const ClientReport& client : report.clients) {
        bool shown = false;
        for (const StreamReport& stream : client.streams) {
            // Streams never used would only fill the table.
            if (StreamInUse(stream)) {
                text += StreamRow(client, &stream);
                shown = true;
            }
        }
        // A client with no stream in use still gets one row, so every session is listed.
        if (!shown) {
            text += StreamRow(client, nullptr);
        }
        // The recorder's row is followed by a line with its folder, state and totals written.
        if (client.recorder) {
            text += RecorderLine(*client.recorder);
        }
    }
    return text;
}

std::string FormatStatsJson(const RouterReport& report) {
    std::string clients;
    for (const auto& client : report.clients) {
        // Clients are separated by commas and newlines; an empty list gives an empty array.
        clients += (clients.empty() ? "\n    " : ",\n    ") + JsonClient(client);
    }
    return "{\"time\": " + JsonNumber(report.unixTime) + ",\n \"upstream\": {\"host\": " +
           JsonString(report.upstreamHost) + ", \"connected\": " + (report.upstreamConnected ? "true" : "false") +
           ", \"records\": " + std::to_string(report.upstreamRecords) +
           ", \"bytes\": " + std::to_string(report.upstreamBytes) +
           ", \"records_per_s\": " + JsonNumber(report.upstreamRecordsPerSecond) +
           ", \"bytes_per_s\": " + JsonNumber(report.upstreamBytesPerSecond) + "},\n \"streams_closed\": " +
           std::to_string(report.streamsClosed) + ",\n \"clients\": [" + clients + "]}\n";
}

}  // namespace router
