/*
 * Writes a client log file whose lines carry a level tag and a local timestamp, and thins out
 * repeated warnings and errors. Entries at WARNING or below go through WriteRepeatable. It groups
 * them by kind, with their digits ignored. The first kShownRepeats entries of a run are written in
 * full; later ones are only counted, and a "repeated N more times" summary appears once per
 * kSummaryPeriod. A new kind, an entry of another level, or CloseLog writes out every pending
 * count first. A recursive mutex guards the file and the repeat table, because the public methods
 * call one another while holding it.
 */
#include "ClientLogFile.h"

#include "Utf8.h"

#include "platform/Latin1.h"
#include "platform/System.h"
#include "protocol/Version.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

namespace Plenvar {

namespace {

// The file is written as 8-bit text with CR LF line ends, the way a
// text-mode stream writes "\n". A character with no 8-bit form becomes '?'.
std::string ToFileBytes(const std::wstring& text) {
    // Characters with no 8-bit form become '?' here, before any line-end handling.
    std::string narrow = platform::WideToLatin1Lossy(text);
    std::string bytes;
    bytes.reserve(narrow.size() + 8);
    // Each '\n' gains a '\r' in front, so "a\nb" is written as the bytes a, CR, LF, b.
    for (char c : narrow) {
        if (c == '\n') {
            bytes.push_back('\r');
        }
        bytes.push_back(c);
    }
    return bytes;
}

std::wstring TwoDigits(int value) {
    wchar_t buffer[8];
    // "%02d" pads to two digits, so 7 gives "07". A value with more digits is printed in full, and
    // the 8-character buffer holds it.
    std::swprintf(buffer, 8, L"%02d", value);
    return buffer;
}

// What makes two entries of one kind: their text with every run of digits
// taken as one and the same number.
std::wstring KindOf(const std::wstring& message) {
    std::wstring kind;
    kind.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const bool digit = message[i] >= L'0' && message[i] <= L'9';
        if (!digit) {
            kind.push_back(message[i]);
        } else if (i == 0 || message[i - 1] < L'0' || message[i - 1] > L'9') {
            kind.push_back(L'#');
        }
    }
    return kind;
}

template <class Char>
std::wstring ExcerptOf(std::basic_string_view<Char> text) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    // At most kExcerptLength characters are shown; the rest is only counted in the suffix.
    const size_t kept = std::min(text.size(), ClientLogFile::kExcerptLength);
    std::wstring out;
    out.reserve(kept + 32);
    for (size_t i = 0; i < kept; ++i) {
        // Going through the unsigned type stops a byte of 0x80 or above in a narrow string from
        // sign-extending into a huge value.
        const auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<Char>>(text[i]));
        // C0 controls, DEL and C1 controls are shown as two hex digits, so a newline (0x0A)
        // appears as \x0A and cannot break the log line.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += L"\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    if (text.size() > kept) {
        out += L"...[" + std::to_wstring(text.size() - kept) + L" more characters]";
    }
    return out;
}

}  // namespace

std::wstring ClientLogFile::Excerpt(std::wstring_view text) { return ExcerptOf(text); }

std::wstring ClientLogFile::Excerpt(std::string_view bytes) { return ExcerptOf(bytes); }

ClientLogFile::ClientLogFile() : mName(L"ClientLogFile") {}

ClientLogFile::~ClientLogFile() { CloseLog(); }

int ClientLogFile::OpenLog(const std::wstring& fileName) {
    // The mutex is recursive because CloseLog, called below, takes the same lock again.
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mFile != nullptr) {
        CloseLog();
    }
    // Names are UTF-8 on the way to the file system, as the C interface
    // receives them (Windows takes them as UTF-16 in the end).
    std::FILE* file = platform::OpenFileForWriting(WideToUtf8(fileName));
    if (file == nullptr) {
        return -1;
    }
    mFile = file;
    // The banner is written before mFileName is set, and after mFile is set, since WriteTextLocked
    // refuses to write while mFile is null.
    std::wstring banner = L"Plenvar Log File Opened - File Name:  " + fileName + L"\n" +
                          L"Time Opened: " + FormatTimeStamp() + L"\n" + L"Plenvar Version " +
                          protocol::kLibraryVersionWide + L"\n";
    WriteTextLocked(banner);
    mFileName = fileName;
    return 0;
}

int ClientLogFile::CloseLog() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mFile == nullptr) {
        return -1;
    }
    // Counts that are still held back are written before the closing line, so no suppressed entry
    // is lost silently.
    WriteAllSummaries(Clock::now());
    mRepeats.clear();
    WriteTextLocked(L"Log File Closed - End of File\r\n");
    std::fclose(mFile);
    mFile = nullptr;
    mFileName.clear();
    return 0;
}

int ClientLogFile::WriteEntry(unsigned int level, const std::wstring& message) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mFile == nullptr) {
        return -1;  // nothing to format the line for
    }
    // Only levels up to WARNING are collapsed. Every other level first flushes the pending counts,
    // so the summaries keep their place in time order.
    if (level <= WARNING) {
        return WriteRepeatable(level, message);
    }
    WriteAllSummaries(Clock::now());
    return WriteLine(level, message);
}

int ClientLogFile::WriteLine(unsigned int level, const std::wstring& message) {
    return WriteTextLocked(LevelTag(level) + FormatTimeStamp() + L" - " + message);
}

int ClientLogFile::WriteRepeatable(unsigned int level, const std::wstring& message) {
    const Clock::time_point now = Clock::now();
    bool added = false;
    Repeats& repeats = FindOrAddKind(level, KindOf(message), now, added);
    // A kind seen for the first time flushes every other kind's count before it is shown.
    if (added) {
        // An entry of another kind: what was counted so far goes out first.
        WriteAllSummaries(now);
    } else if (now - repeats.lastSeen >= kSummaryPeriod) {
        // The run had ended; this is a new one.
        WriteSummary(repeats, now);
        repeats.shown = 0;
    }
    repeats.lastSeen = now;
    if (repeats.shown < kShownRepeats) {
        // The entry that reaches kShownRepeats starts the summary clock for the hidden entries
        // that follow.
        if (++repeats.shown == kShownRepeats) {
            repeats.nextSummary = now + kSummaryPeriod;
        }
        return WriteLine(level, message);
    }
    // Only the newest hidden message is kept; the summary shows that one with the count.
    ++repeats.suppressed;
    repeats.last = message;
    // A summary waits until its period is due, even while entries keep arriving.
    if (now >= repeats.nextSummary) {
        WriteSummary(repeats, now);
    }
    return 0;
}

ClientLogFile::Repeats& ClientLogFile::FindOrAddKind(unsigned int level, std::wstring kind, Clock::time_point now,
                                                      bool& added) {
    // A kind is matched by its level as well, so the same text logged as ERROR and as WARNING is
    // counted apart.
    auto found = std::find_if(mRepeats.begin(), mRepeats.end(),
                              [&](const Repeats& r) { return r.level == level && r.kind == kind; });
    added = found == mRepeats.end();
    if (!added) {
        return *found;
    }
    // When the table is full, the kind seen least recently gives up its place, after its pending
    // count has been written.
    if (mRepeats.size() >= kTrackedKinds) {
        auto oldest = std::min_element(mRepeats.begin(), mRepeats.end(),
                                       [](const Repeats& a, const Repeats& b) { return a.lastSeen < b.lastSeen; });
        WriteSummary(*oldest, now);
        mRepeats.erase(oldest);
    }
    Repeats& repeats = mRepeats.emplace_back();
    repeats.level = level;
    repeats.kind = std::move(kind);
    repeats.lastSeen = now;
    return repeats;
}

void ClientLogFile::WriteSummary(Repeats& repeats, Clock::time_point now) {
    // Nothing is written when no entry was held back, and the period is not reset in that case.
    if (repeats.suppressed == 0) {
        return;
    }
    WriteLine(repeats.level, L"ClientLogFile::WriteEntry() - repeated " + std::to_wstring(repeats.suppressed) +
                                 L" more times: " + repeats.last);
    repeats.suppressed = 0;
    repeats.last.clear();
    repeats.nextSummary = now + kSummaryPeriod;
}

void ClientLogFile::WriteAllSummaries(Clock::time_point now) {
    for (Repeats& repeats : mRepeats) {
        WriteSummary(repeats, now);
    }
}

int ClientLogFile::WriteText(const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return WriteTextLocked(text);
}

int ClientLogFile::WriteTextLocked(const std::wstring& text) {
    if (mFile == nullptr) {
        return -1;
    }
    // The line end is added here, so callers pass text without a final newline.
    std::string bytes = ToFileBytes(text + L"\n");
    std::fwrite(bytes.data(), 1, bytes.size(), mFile);
    // Flushing after every line keeps the file complete up to the last entry if the program stops
    // abruptly.
    std::fflush(mFile);
    return 0;
}

std::wstring ClientLogFile::FileName() const {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mFileName;
}

std::wstring ClientLogFile::LevelTag(unsigned int level) {
    switch (level) {
    case FATAL:
        return L"-* FATAL *- ";
    case ERROR:
        return L"-* ERROR *- ";
    case WARNING:
        return L"-* WARNING *- ";
    case NOTICE:
        return L"-* NOTICE *- ";
    case DATA:
        return L"-* DATA *- ";
    default:
        return L"-* UNKNOWN *- ";
    }
}

std::wstring ClientLogFile::FormatTimeStamp() {
    std::tm local{};
    if (!platform::LocalTimeNow(local)) {
        return {};
    }
    // tm_mon counts from 0 and tm_year from 1900, so a tm_mon of 2 prints as "03" and a tm_year of
    // 124 as 2024. A failed clock read gives an empty stamp.
    return L"(mm/dd/yyyy): " + TwoDigits(local.tm_mon + 1) + L"/" + TwoDigits(local.tm_mday) + L"/" +
           std::to_wstring(local.tm_year + 1900) + L" At Time: " + TwoDigits(local.tm_hour) + L":" +
           TwoDigits(local.tm_min) + L":" + TwoDigits(local.tm_sec);
}

}  // namespace Plenvar
