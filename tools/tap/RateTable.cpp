/*
 * Builds the lines of the rate table from per-object counts for one interval. FormatRateTable sums
 * all objects into a closing total row and chooses the body by count: one Row per object up to
 * kObjectRowsAtMost, otherwise PerTypeRows groups the objects by type and adds a line naming the
 * busiest ones. Header, body and total share one fixed column layout, so they line up.
 */
#include "RateTable.h"

#include "TapText.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace tap {

namespace {

constexpr size_t kTopObjects = 5;

// Keeps a line within kTableWidth: a 95-character line becomes its first 77 characters plus "...",
// 80 in all.
std::string Fit(std::string line) {
    if (line.size() > kTableWidth) {
        line.resize(kTableWidth - 3);
        line += "...";
    }
    return line;
}

std::string Cut(const std::string& text, size_t width) {
    return text.size() <= width ? text : text.substr(0, width - 1) + "~";
}

// Column widths 20, 12, 12, 10 and 14 plus four spaces make 72 characters, so a row always fits.
// Cut marks a shortened name with "~", so a 23-character name keeps 19 characters.
std::string Row(const std::string& name, const std::string& type, double recordsPerSecond, double megabytesPerSecond,
                uint64_t total) {
    return Format("%-20s %-12s %12.1f %10.3f %14llu", Cut(name, 20).c_str(), Cut(type, 12).c_str(),
                  recordsPerSecond, megabytesPerSecond, static_cast<unsigned long long>(total));
}

void PerTypeRows(const std::vector<ObjectCount>& objects, double seconds, std::vector<std::string>& lines) {
    struct Sum {
        size_t objects = 0;
        uint64_t records = 0, bytes = 0, total = 0;
    };
    std::map<std::string, Sum> types;
    for (const auto& object : objects) {
        Sum& sum = types[object.type];
        ++sum.objects;
        sum.records += object.records;
        sum.bytes += object.bytes;
        sum.total += object.total;
    }
    for (const auto& [type, sum] : types) {
        lines.push_back(Row(std::to_string(sum.objects) + (sum.objects == 1 ? " object" : " objects"), type, sum.records / seconds,
                            sum.bytes / seconds / 1e6, sum.total));
    }
    // Sorts a copy by interval records; stable_sort keeps ties in the order the objects were
    // given.
    std::vector<ObjectCount> busiest = objects;
    std::stable_sort(busiest.begin(), busiest.end(),
                     [](const ObjectCount& a, const ObjectCount& b) { return a.records > b.records; });
    std::string top = "top:";
    for (size_t i = 0; i < std::min(kTopObjects, busiest.size()); ++i) {
        top += Format(" %s %.1f/s", busiest[i].name.c_str(), busiest[i].records / seconds);
    }
    lines.push_back(Fit(top));
}

}  // namespace

std::vector<std::string> FormatRateTable(const std::vector<ObjectCount>& objects, double seconds,
                                         double elapsedSeconds) {
    // A zero or negative interval is treated as one second, so the rates never divide by zero.
    if (seconds <= 0) {
        seconds = 1;
    }
    uint64_t records = 0, bytes = 0, total = 0;
    for (const auto& object : objects) {
        records += object.records;
        bytes += object.bytes;
        total += object.total;
    }
    std::vector<std::string> lines;
    // Nine objects, one more than kObjectRowsAtMost, switch the table to per-type rows.
    const bool perObject = objects.size() <= kObjectRowsAtMost;
    lines.push_back(Format("%-20s %-12s %12s %10s %14s", perObject ? "object" : "objects", "type", "records/s",
                           "MB/s", "records"));
    if (perObject) {
        for (const auto& object : objects) {
            lines.push_back(Row(object.name, object.type, object.records / seconds, object.bytes / seconds / 1e6,
                                object.total));
        }
    } else {
        PerTypeRows(objects, seconds, lines);
    }
    // The type column of the total row shows the elapsed time, e.g. "65 s"; its last column is the
    // count since the start.
    lines.push_back(Row("total", Format("%.0f s", elapsedSeconds), records / seconds, bytes / seconds / 1e6, total));
    return lines;
}

}  // namespace tap
