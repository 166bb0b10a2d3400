#pragma once
// session.json: what a recording holds. Object names are kept as the wire
// carries them (one byte per character, Latin-1) and written as UTF-8.
//
//   format, version        "plenvar-recording", 1
//   started, ended         ISO 8601 UTC; ended null while recording
//   source                 host, via_router, application
//   complete               true once the recording was closed in order
//   error                  why it stopped early, else null
//   link_losses            [{start, end}]: the link to the server was down
//   objects                the recorded objects in the server's order: name,
//                          type, file, record_size, records, first_timestamp,
//                          last_timestamp, sampling_frequency, ad_range
//   server_objects         the server's whole object list (name, type and
//                          the answers to its queries), which a replay serves

#include "protocol/RecordTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

constexpr std::string_view kManifestName = "session.json";
constexpr std::string_view kFormatName = "plenvar-recording";
constexpr int kFormatVersion = 1;

// What the server answered to an object's queries (nullopt: no answer).
struct ObjectAnswers {
    std::optional<int32_t> samplingFrequency;
    std::optional<std::array<int32_t, 2>> adRange;
};

struct ServerObject {
    std::string name;      // Latin-1
    std::string typeName;  // as listed; may be a type that cannot stream
    ObjectAnswers answers;
};

struct RecordedObject {
    std::string name;  // Latin-1
    const protocol::RecordTypeInfo* type = nullptr;
    std::string file;  // UTF-8, inside the recording's folder
    uint64_t records = 0;
    std::optional<uint64_t> firstTimestamp;
    std::optional<uint64_t> lastTimestamp;
    ObjectAnswers answers;
};

struct LinkLoss {
    std::string start;
    std::optional<std::string> end;  // nullopt while the link is down
};

struct Manifest {
    std::string started;
    std::optional<std::string> ended;
    std::string host;
    bool viaRouter = false;
    std::string application;
    bool complete = false;
    std::optional<std::string> error;
    std::vector<LinkLoss> linkLosses;
    std::vector<RecordedObject> objects;
    std::vector<ServerObject> serverObjects;
};

std::string ManifestToJson(const Manifest& manifest);

// False with a reason for text that is not a manifest this version reads:
// bad JSON, a wrong format or version, a missing or mistyped key, an unknown
// record type, a record size that does not match its type, or a file name
// that would leave the folder.
bool ParseManifest(std::string_view json, Manifest& manifest, std::string& error);

}  // namespace recording
