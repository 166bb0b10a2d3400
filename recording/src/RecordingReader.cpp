/*
 * Opens a recording folder for reading by parsing its manifest and then checking each listed
 * object's data file against the record count the manifest gives. A complete manifest must be
 * backed by enough whole records, and surplus bytes only add a warning. For an incomplete one, the
 * record count and the first and last timestamps are taken from the file itself. FilePath then
 * resolves an object's file within the opened folder.
 */
#include "recording/RecordingReader.h"

#include "recording/RecordTime.h"

#include "platform/Files.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace recording {

namespace {

// Manifests are a few kilobytes per hundred objects.
constexpr std::uintmax_t kMaxManifestBytes = 64u << 20;

// Adds a slash only when the folder lacks a trailing one; an empty folder leaves the name
// relative.
std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool ReadText(const std::string& utf8Path, std::string& text, std::string& error) {
    std::error_code code;
    const auto size = std::filesystem::file_size(platform::Utf8Path(utf8Path), code);
    if (code) {
        error = code.message();
        return false;
    }
    // The size is checked first, so an oversized file is never loaded into memory.
    if (size > kMaxManifestBytes) {
        error = "larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB";
        return false;
    }
    std::ifstream file(platform::Utf8Path(utf8Path), std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    if (!file) {
        error = "read error";
        return false;
    }
    text = contents.str();
    return true;
}

// The timestamps of the first and the last of `records` records.
void ReadEnds(const std::string& path, RecordedObject& object) {
    object.firstTimestamp.reset();
    object.lastTimestamp.reset();
    // With no records there is no last index, and records - 1 would wrap around.
    if (object.records == 0) {
        return;
    }
    std::ifstream file(platform::Utf8Path(path), std::ios::binary);
    std::vector<unsigned char> record(static_cast<size_t>(object.type->recordSize));
    auto readAt = [&](uint64_t index) -> std::optional<uint64_t> {
        file.seekg(static_cast<std::streamoff>(index * record.size()));
        file.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
        // A short or failed read leaves that end unset; clear lets the second seek and read still
        // run after the first fails.
        if (!file) {
            file.clear();
            return std::nullopt;
        }
        return ReadTimestamp(object.type->type, record.data());
    };
    object.firstTimestamp = readAt(0);
    object.lastTimestamp = readAt(object.records - 1);
}

}  // namespace

bool RecordingReader::Open(const std::string& utf8Folder, std::string& error) {
    mFolder = utf8Folder;
    mWarnings.clear();
    std::error_code code;
    if (!std::filesystem::is_directory(platform::Utf8Path(utf8Folder), code)) {
        error = "no recording at " + utf8Folder + ": there is no such folder";
        return false;
    }
    const std::string manifestPath = Join(utf8Folder, std::string(kManifestName));
    std::string text;
    std::string reason;
    if (!ReadText(manifestPath, text, reason)) {
        error = "no recording in " + utf8Folder + ": cannot read " + manifestPath + " (" + reason + ")";
        return false;
    }
    Manifest manifest;
    if (!ParseManifest(text, manifest, reason)) {
        error = manifestPath + " is not a recording this program reads: " + reason;
        return false;
    }
    // CheckObject may change the objects of the local manifest, and mManifest is replaced only
    // after every object passes, so a failed Open keeps the previously opened manifest.
    for (RecordedObject& object : manifest.objects) {
        if (!CheckObject(object, manifest.complete, error)) {
            return false;
        }
    }
    mManifest = std::move(manifest);
    return true;
}

// Fails only when the file cannot be sized or, in a complete recording, holds fewer whole records
// than listed. Otherwise it may add warnings, and for an incomplete recording it resets records
// and both end timestamps.
bool RecordingReader::CheckObject(RecordedObject& object, bool complete, std::string& error) {
    const std::string path = Join(mFolder, object.file);
    std::error_code code;
    const uint64_t size = std::filesystem::file_size(platform::Utf8Path(path), code);
    if (code) {
        error = "cannot read " + path + ": " + code.message();
        return false;
    }
    const auto recordSize = static_cast<uint64_t>(object.type->recordSize);
    // Counts whole records only: a 1050-byte file of 100-byte records is 10 whole records with 50
    // bytes left over.
    const uint64_t whole = size / recordSize;
    if (complete) {
        if (whole < object.records) {
            error = path + " is shorter than its recording says: " + std::to_string(whole) + " whole records of " +
                    std::to_string(object.records);
            return false;
        }
        // Extra bytes are reported but are not an error, and the listed count stays.
        if (size > object.records * recordSize) {
            mWarnings.push_back(path + ": " + std::to_string(size - object.records * recordSize) +
                                " bytes after the recorded records are ignored");
        }
        return true;
    }
    // Not closed in order: the file says how much was written.
    if (size % recordSize != 0) {
        mWarnings.push_back(path + ": the last record is partial (" + std::to_string(size % recordSize) + " of " +
                            std::to_string(recordSize) + " bytes) and is skipped");
    }
    // Taking the floor drops the partial tail, so 1050 bytes of 100-byte records become 10
    // records.
    object.records = whole;
    ReadEnds(path, object);
    return true;
}

// at throws std::out_of_range for an index past the object list.
std::string RecordingReader::FilePath(size_t object) const { return Join(mFolder, mManifest.objects.at(object).file); }

}  // namespace recording
