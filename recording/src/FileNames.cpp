/*
 * Turns Latin-1 object names into file names. EscapedStem writes each refused byte, a leading dot,
 * a trailing dot or blank, and '%' as %XX. It cuts the result by its UTF-8 length and escapes a
 * device name's first letter. FileNamer::Next converts the stem to UTF-8, appends the type as
 * extension and adds a "~N" suffix until the lower-cased name is new. IsPlainFileName checks names
 * read back from a manifest against the same refused set.
 */
#include "recording/FileNames.h"

#include "platform/Latin1.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace recording {

namespace {

// Long enough to tell objects apart, short enough that the escaped name,
// the type and a "~N" stay far below the usual limit of 255 bytes.
constexpr size_t kMaxStemBytes = 120;

// The characters escaped besides the controls; '%' is among them so that an escape can be told
// apart from a literal percent sign.
constexpr std::string_view kRefused = "<>:\"/\\|?*%";

constexpr std::array<std::string_view, 4> kDeviceNames = {"CON", "PRN", "AUX", "NUL"};

// Controls below 0x20, DEL and the range 0x80 to 0x9F are refused along with kRefused; Latin-1
// characters from 0xA0 up are kept as they are.
bool Refused(unsigned char c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || kRefused.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Escape(unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    // Two upper-case hex digits of the byte follow the '%', e.g. ':' (0x3A) gives "%3A".
    return {'%', kHex[c >> 4], kHex[c & 0x0F]};
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Windows reserves these names for devices, with any extension.
bool IsDeviceName(std::string_view stem) {
    // Only the part before the first dot counts, so "con.txt" and "CON" both match, compared in
    // upper case.
    const std::string upper = Upper(stem.substr(0, stem.find('.')));
    if (std::find(kDeviceNames.begin(), kDeviceNames.end(), upper) != kDeviceNames.end()) {
        return true;
    }
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           std::isdigit(static_cast<unsigned char>(upper[3]));
}

// The escaped name as Latin-1 bytes and escapes, cut at a character boundary.
std::string EscapedStem(std::string_view latin1Name) {
    std::string stem;
    size_t utf8Bytes = 0;
    for (size_t i = 0; i < latin1Name.size(); ++i) {
        const auto c = static_cast<unsigned char>(latin1Name[i]);
        const bool last = i + 1 == latin1Name.size();
        // Windows drops a trailing dot or blank; a leading dot hides a file.
        const bool edge = (last && (c == '.' || c == ' ')) || (i == 0 && c == '.');
        const std::string piece = Refused(c) || edge ? Escape(c) : std::string(1, static_cast<char>(c));
        // A kept byte of 0x80 or more takes two bytes once converted to UTF-8, and an escape is
        // three ASCII bytes, so the limit is measured on the final UTF-8 name.
        const size_t pieceBytes = piece.size() == 1 && c >= 0x80 ? 2 : piece.size();
        // The name is cut before the first piece that would pass the limit, never inside an
        // escape.
        if (utf8Bytes + pieceBytes > kMaxStemBytes) {
            break;
        }
        stem += piece;
        utf8Bytes += pieceBytes;
    }
    // Only an empty name gets here, since any single piece fits within the limit.
    if (stem.empty()) {
        stem = "%00";
    }
    if (IsDeviceName(stem)) {
        // Escaping the first letter breaks the match, e.g. "CON" becomes "%43ON".
        stem = Escape(static_cast<unsigned char>(stem[0])) + stem.substr(1);
    }
    return stem;
}

}  // namespace

bool IsPlainFileName(std::string_view utf8Name) {
    if (utf8Name.empty() || utf8Name == "." || utf8Name == ".." || utf8Name.size() > 255) {
        return false;
    }
    return std::none_of(utf8Name.begin(), utf8Name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // '%' is allowed because escapes produce it; bytes of 0x80 and above pass because they
        // belong to multi-byte UTF-8 characters.
        return byte < 0x20 || byte == 0x7F || (kRefused.find(c) != std::string_view::npos && c != '%');
    });
}

std::string FileNamer::Next(std::string_view latin1Name, std::string_view typeName) {
    const std::string stem = platform::Latin1ToUtf8(EscapedStem(latin1Name));
    std::string name = stem + "." + std::string(typeName);
    // Collisions are checked on the lower-cased name: with "CSC1.T" taken, "csc1" of type T gets
    // "csc1~2.T", and a third such name gets "~3".
    for (int n = 2; mTaken.count(Lower(name)) != 0; ++n) {
        name = stem + "~" + std::to_string(n) + "." + std::string(typeName);
    }
    mTaken.insert(Lower(name));
    return name;
}

}  // namespace recording
