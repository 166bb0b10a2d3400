/*
 * Applies the two log-volume bounds of the header. Admit first counts a line against its kind for
 * the current second, then charges its bytes to a token bucket kept per source. TakeSummaries,
 * once a second or at the end, turns what was left out into summary lines and starts a new second.
 * Kind counts live for one second and are cleared each time, while source buckets live until they
 * are full again with nothing to report. SummariseKinds therefore runs before SummariseSources:
 * kind summaries that cannot be paid for add to the source's left-out count, which the source
 * summary then reports.
 */
#include "LogVolumeBound.h"

#include <algorithm>
#include <cctype>

namespace router {

namespace {

constexpr auto kSecond = std::chrono::seconds(1);
const std::string kNodePrefix = "Node ID: ";
const std::string kFrontSource = "Unknown ID";

// How a summary names the source of lines that carry no prefix.
std::string SourceName(const std::string& source) { return source.empty() ? "Router" : source; }

}  // namespace

void LogVolumeBound::SetLimits(const Limits& limits) { mLimits = limits; }

void LogVolumeBound::Reset() {
    mKinds.clear();
    mSources.clear();
    mSecondStart = {};
}

// Front lines match by their prefix alone; node lines keep the prefix plus the digits right after
// it, so "Node ID: 1001 - x" stops at the space and gives "Node ID: 1001". A bare prefix with no
// digits gives just the prefix.
std::string LogVolumeBound::SourceOf(const std::string& text) {
    if (text.compare(0, kFrontSource.size(), kFrontSource) == 0) {
        return kFrontSource;
    }
    if (text.compare(0, kNodePrefix.size(), kNodePrefix) != 0) {
        return {};
    }
    size_t end = kNodePrefix.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    return text.substr(0, end);
}

// Only the first digit of a run becomes '#', and every other character is copied, so "port 5001 of
// 12" gives "port # of #".
std::string LogVolumeBound::KindOf(const std::string& text) {
    std::string kind;
    kind.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!digit) {
            kind += text[i];
        } else if (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))) {
            kind += '#';
        }
    }
    return kind;
}

// The bucket size in bytes: the defaults give 16384 × 4 = 65536. A burstSeconds below 1 counts as
// 1, so one second's allowance always fits.
double LogVolumeBound::Capacity() const {
    return static_cast<double>(mLimits.bytesPerSecond) * std::max(1.0, mLimits.burstSeconds);
}

// A new source starts with a full bucket, so its first burst up to Capacity passes. Once
// kMaxSources are tracked, new sources use the empty key, the same one lines without a prefix use.
LogVolumeBound::Source& LogVolumeBound::SourceState(const std::string& source, Clock::time_point now) {
    auto found = mSources.find(source);
    if (found == mSources.end()) {
        // Sources are client sessions, whose number the router bounds; idle
        // ones are forgotten every second. Past the bound they share one.
        const std::string& key = mSources.size() < kMaxSources ? source : std::string();
        found = mSources.try_emplace(key, Source{Capacity(), now}).first;
    }
    return found->second;
}

// Refills lazily: 0.25 s after the last refill at 16384 B/s adds 4096 tokens, capped at Capacity.
// A line passes only if all its bytes fit, and a refused line takes no tokens. With no byte bound
// the state is left untouched.
bool LogVolumeBound::Charge(Source& source, size_t bytes, Clock::time_point now) {
    if (mLimits.bytesPerSecond == 0) {
        return true;
    }
    const double elapsed = std::chrono::duration<double>(now - source.refilled).count();
    if (elapsed > 0) {
        source.tokens = std::min(Capacity(), source.tokens + elapsed * static_cast<double>(mLimits.bytesPerSecond));
        source.refilled = now;
    }
    if (source.tokens < static_cast<double>(bytes)) {
        return false;
    }
    source.tokens -= static_cast<double>(bytes);
    return true;
}

void LogVolumeBound::LeaveOut(Source& source, int32_t level, uint64_t lines) {
    source.leftOut += lines;
    source.level = std::min(source.level, level);
}

// The newline-separated key makes each source, level and kind count apart. Past linesPerKind in a
// second a line only counts and records whether every left-out line equalled the first one. Once
// kMaxKinds keys exist, new keys pass untracked.
bool LogVolumeBound::AdmitKind(int32_t level, const std::string& source, const std::string& text) {
    if (mLimits.linesPerKind <= 0) {
        return true;
    }
    const std::string key = source + '\n' + std::to_string(level) + '\n' + KindOf(text);
    auto found = mKinds.find(key);
    if (found == mKinds.end()) {
        if (mKinds.size() >= kMaxKinds) {
            return true;  // untracked this second; the source's ceiling still holds
        }
        found = mKinds.emplace(key, Kind{level, 0, 0, true, source, text}).first;
    }
    Kind& kind = found->second;
    if (++kind.count <= mLimits.linesPerKind) {
        return true;
    }
    ++kind.leftOut;
    kind.allSame = kind.allSame && text == kind.first;
    return false;
}

// The kind check comes first, so a line it refuses costs its source no tokens and is not counted
// in the source's left-out lines.
bool LogVolumeBound::Admit(int32_t level, const std::string& text, size_t lineBytes, Clock::time_point now) {
    const std::string source = SourceOf(text);
    if (!AdmitKind(level, source, text)) {
        return false;
    }
    Source& state = SourceState(source, now);
    if (Charge(state, lineBytes, now)) {
        return true;
    }
    LeaveOut(state, level, 1);
    return false;
}

// Each summary pays its own bytes plus kLineOverhead from its source; one that does not fit adds
// its count to the source's left-out lines instead.
void LogVolumeBound::SummariseKinds(Clock::time_point now, std::vector<Summary>& out) {
    for (const auto& [key, kind] : mKinds) {
        if (kind.leftOut == 0) {
            continue;
        }
        const std::string count = std::to_string(kind.leftOut);
        std::string text = kind.allSame
                               ? "The following line was written " + count +
                                     " more times in one second and left out: " + kind.first
                               : count + " more lines like the following one (differing only in numbers) were "
                                         "written in one second and left out: " +
                                     kind.first;
        Source& source = SourceState(kind.source, now);
        if (Charge(source, text.size() + kLineOverhead, now)) {
            out.push_back({kind.level, std::move(text)});
        } else {
            LeaveOut(source, kind.level, kind.leftOut);
        }
    }
    mKinds.clear();
}

// Source summaries are not charged, so they are always written. The zero-byte Charge only refills
// the bucket.
void LogVolumeBound::SummariseSources(Clock::time_point now, std::vector<Summary>& out) {
    for (auto it = mSources.begin(); it != mSources.end();) {
        Source& source = it->second;
        if (source.leftOut > 0) {
            out.push_back({source.level, SourceName(it->first) + " - Left out " + std::to_string(source.leftOut) +
                                             " lines of this source: the log takes at most " +
                                             std::to_string(mLimits.bytesPerSecond) +
                                             " bytes a second from each source"});
            source.leftOut = 0;
            // Back to the starting level, so the next summary reports only the levels left out
            // after this one.
            source.level = 4;
        }
        Charge(source, 0, now);
        // A source with a full allowance and nothing to report is idle.
        if (mLimits.bytesPerSecond == 0 || source.tokens >= Capacity()) {
            it = mSources.erase(it);
        } else {
            ++it;
        }
    }
}

// Calls 0.4 s and 0.9 s after the last take return nothing; the first call at 1 s or later
// summarises.
std::vector<LogVolumeBound::Summary> LogVolumeBound::TakeSummaries(Clock::time_point now, bool all) {
    std::vector<Summary> out;
    if (!all && now - mSecondStart < kSecond) {
        return out;
    }
    mSecondStart = now;
    SummariseKinds(now, out);
    SummariseSources(now, out);
    return out;
}

}  // namespace router
