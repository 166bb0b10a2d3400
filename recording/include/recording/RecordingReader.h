#pragma once
// Opens a recording folder: its manifest and the size of each object's file.
// A recording that was not closed in order (the recorder crashed or was
// killed) opens too: each object's record count comes from its file's size,
// a partial record at the end is left out with a warning, and the first and
// last timestamps are read from the files.

#include "recording/Manifest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

class RecordingReader {
public:
    // False with a reason naming the folder or the file: no folder, no
    // readable manifest, an object file that is missing or, in a complete
    // recording, shorter than the manifest says.
    bool Open(const std::string& utf8Folder, std::string& error);

    // The manifest with each object's records, first and last timestamps as
    // the files hold them.
    const Manifest& GetManifest() const { return mManifest; }
    // What was left out, one line each, naming the file.
    const std::vector<std::string>& Warnings() const { return mWarnings; }
    std::string FilePath(size_t object) const;

private:
    bool CheckObject(RecordedObject& object, bool complete, std::string& error);

    std::string mFolder;
    Manifest mManifest;
    std::vector<std::string> mWarnings;
};

}  // namespace recording
