#pragma once
// The router's statistics as text: a compact table for people and a small
// JSON document for scripts and monitoring.

#include "RouterStatistics.h"

#include <string>

namespace router {

// A header line for the upstream link and the totals, then one row per
// client data stream in use (a client without one gets a row of its own);
// the recorder's row is followed by a line with its folder and state.
std::string FormatStatsTable(const RouterReport& report);

// {"time": ..., "upstream": {...}, "streams_closed": n, "clients": [{...,
// "streams": [{...}]}]}; "closed" is null while a stream is open. The
// recorder's entry also has "recording": {"folder", "state", "reason",
// "records_written", "bytes_written"}.
std::string FormatStatsJson(const RouterReport& report);

// True for a stream the client has used: objects open, records sent or
// closed. Clients make a stream of every type up front.
bool StreamInUse(const StreamReport& stream);

// "waiting", "recording", "closed" or "stopped".
const char* RecorderStateText(RecorderState state);

// "Node ID: 1001" -> "1001"; other names unchanged.
std::string ShortNodeName(const std::string& node);

// A stream's objects as one comma-separated field of at most `width`
// characters: cut with "..." when longer, ending in " (+N more)" when the
// report left N objects out.
std::string ObjectsField(const StreamReport& stream, size_t width);

}  // namespace router
