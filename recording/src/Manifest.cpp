/*
 * Converts a Manifest to and from the session.json text. ManifestToJson builds an ordered JSON
 * object, so keys come out in the order they are set, and it turns Latin-1 names into UTF-8.
 * ParseManifest reads the text into a fresh Manifest through small checked readers (Key, Text,
 * Name, Number, Array) that throw BadManifest naming the key. It catches those and the JSON
 * library's own exceptions and returns the message as the error.
 */
#include "recording/Manifest.h"

#include "recording/FileNames.h"

#include "platform/Latin1.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>
#include <type_traits>

namespace recording {

namespace {

using Json = nlohmann::ordered_json;

// A manifest that does not say what this reader needs; the text names the key.
struct BadManifest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing value is written as JSON null, which the optional readers take back as nullopt.
template <typename T>
Json OrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Takes the entry by value and returns it with both answer keys added; an absent AD range is
// written as null, a present one as a two-element array.
Json AnswersTo(Json object, const ObjectAnswers& answers) {
    object["sampling_frequency"] = OrNull(answers.samplingFrequency);
    object["ad_range"] = answers.adRange ? Json::array({(*answers.adRange)[0], (*answers.adRange)[1]}) : Json(nullptr);
    return object;
}

std::string Utf8(const std::string& latin1) { return platform::Latin1ToUtf8(latin1); }

// Dereferences object.type, so every recorded object written must have its type set.
Json ObjectJson(const RecordedObject& object) {
    Json entry = {{"name", Utf8(object.name)},
                  {"type", object.type->typeName},
                  {"file", object.file},
                  {"record_size", object.type->recordSize},
                  {"records", object.records},
                  {"first_timestamp", OrNull(object.firstTimestamp)},
                  {"last_timestamp", OrNull(object.lastTimestamp)}};
    return AnswersTo(std::move(entry), object.answers);
}

// A value that is not a JSON object is reported as missing the key, so each reader fails with a
// message naming the key it wanted.
const Json& Key(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) {
        throw BadManifest(std::string("no \"") + key + "\"");
    }
    return object.at(key);
}

std::string Text(const Json& object, const char* key) {
    const Json& value = Key(object, key);
    if (!value.is_string()) {
        throw BadManifest(std::string("\"") + key + "\" is not a text");
    }
    return value.get<std::string>();
}

std::string Name(const Json& object, const char* key) {
    std::string latin1;
    // A character beyond Latin-1, or a NUL, cannot be carried as a name byte on the wire, so
    // either one rejects the manifest.
    if (!platform::Utf8ToLatin1(Text(object, key), latin1) || latin1.find('\0') != std::string::npos) {
        throw BadManifest(std::string("\"") + key + "\" holds a character the protocol cannot carry");
    }
    return latin1;
}

std::optional<std::string> OptionalText(const Json& object, const char* key) {
    // A missing key and an explicit null both read as absent; any other value that is not text
    // still throws through Text.
    if (!object.contains(key) || object.at(key).is_null()) {
        return std::nullopt;
    }
    return Text(object, key);
}

template <typename T>
T Number(const Json& value, const char* key) {
    // Accepts signed and unsigned JSON integers but no floating-point value, even one such as 3.0.
    if (!value.is_number_integer()) {
        throw BadManifest(std::string("\"") + key + "\" is not a whole number");
    }
    // get<T>() would wrap a value out of T's range silently.
    const bool fits = value.is_number_unsigned()
                          ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                          : std::is_signed_v<T> && value.get<int64_t>() >= std::numeric_limits<T>::min() &&
                                value.get<int64_t>() <= std::numeric_limits<T>::max();
    // An unsigned JSON value must not exceed T's maximum; a signed one needs a signed T and must
    // lie in its range. So -1 for "records" (uint64_t) and 3000000000 for an int32_t are both out
    // of range.
    if (!fits) {
        throw BadManifest(std::string("\"") + key + "\" is out of range");
    }
    return value.get<T>();
}

template <typename T>
std::optional<T> OptionalNumber(const Json& object, const char* key) {
    if (!object.contains(key) || object.at(key).is_null()) {
        return std::nullopt;
    }
    return Number<T>(object.at(key), key);
}

ObjectAnswers ReadAnswers(const Json& object) {
    ObjectAnswers answers;
    answers.samplingFrequency = OptionalNumber<int32_t>(object, "sampling_frequency");
    if (object.contains("ad_range") && !object.at("ad_range").is_null()) {
        const Json& range = object.at("ad_range");
        // Anything other than exactly two entries is refused; each entry must be a whole number in
        // int32 range.
        if (!range.is_array() || range.size() != 2) {
            throw BadManifest("\"ad_range\" is not a pair of numbers");
        }
        answers.adRange = std::array<int32_t, 2>{Number<int32_t>(range[0], "ad_range"),
                                                 Number<int32_t>(range[1], "ad_range")};
    }
    return answers;
}

RecordedObject ReadObject(const Json& entry) {
    RecordedObject object;
    object.name = Name(entry, "name");
    const std::string type = Text(entry, "type");
    // The type is looked up by its name, and the record size below is then checked against the
    // type found here.
    object.type = protocol::FindByTypeName(std::string_view(type));
    if (object.type == nullptr) {
        // Messages show the object's name as written in the file, in UTF-8, not the converted
        // Latin-1 bytes.
        throw BadManifest("object " + Text(entry, "name") + " has the unknown type \"" + type + "\"");
    }
    object.file = Text(entry, "file");
    // A name with a separator or another refused character, or "." or "..", would make the reader
    // open a file outside the recording's folder.
    if (!IsPlainFileName(object.file)) {
        throw BadManifest("object " + Text(entry, "name") + ": \"" + object.file + "\" is not a file name");
    }
    // Read as int64_t and compared with the type's fixed size, so a manifest whose records would
    // not line up with the type is refused.
    if (Number<int64_t>(Key(entry, "record_size"), "record_size") != object.type->recordSize) {
        throw BadManifest("object " + Text(entry, "name") + ": the record size does not match its type");
    }
    // records must be non-negative and fit in 64 bits; the timestamps may be null or absent.
    object.records = Number<uint64_t>(Key(entry, "records"), "records");
    object.firstTimestamp = OptionalNumber<uint64_t>(entry, "first_timestamp");
    object.lastTimestamp = OptionalNumber<uint64_t>(entry, "last_timestamp");
    object.answers = ReadAnswers(entry);
    return object;
}

const Json& Array(const Json& object, const char* key) {
    const Json& value = Key(object, key);
    if (!value.is_array()) {
        throw BadManifest(std::string("\"") + key + "\" is not a list");
    }
    return value;
}

void ReadBody(const Json& root, Manifest& manifest) {
    // A missing or non-text format is reported the same way as a wrong one.
    if (!root.is_object() || !root.contains("format") || root.at("format") != kFormatName) {
        throw BadManifest("\"format\" is not \"" + std::string(kFormatName) + "\"");
    }
    // Only kFormatVersion is read; any other number, lower or higher, is refused with both
    // versions named in the message.
    const int64_t version = Number<int64_t>(Key(root, "version"), "version");
    if (version != kFormatVersion) {
        throw BadManifest("version " + std::to_string(version) + " (this program reads version " +
                          std::to_string(kFormatVersion) + ")");
    }
    manifest.started = Text(root, "started");
    manifest.ended = OptionalText(root, "ended");
    const Json& source = Key(root, "source");
    manifest.host = Text(source, "host");
    // The key must be present, but a value other than true or false reads as false.
    manifest.viaRouter = Key(source, "via_router").is_boolean() && source.at("via_router").get<bool>();
    manifest.application = Name(source, "application");
    const Json& complete = Key(root, "complete");
    // Unlike via_router, a value here that is not true or false is an error.
    if (!complete.is_boolean()) {
        throw BadManifest("\"complete\" is not true or false");
    }
    manifest.complete = complete.get<bool>();
    manifest.error = OptionalText(root, "error");
    // Each loss needs a start text; a missing or null end is kept as a loss still open.
    for (const Json& loss : Array(root, "link_losses")) {
        manifest.linkLosses.push_back({Text(loss, "start"), OptionalText(loss, "end")});
    }
    for (const Json& entry : Array(root, "objects")) {
        manifest.objects.push_back(ReadObject(entry));
    }
    // Older writers of this version may leave the whole list out.
    if (root.contains("server_objects")) {
        // When the key is present it must be a list, and its type names go through Name like the
        // object names.
        for (const Json& entry : Array(root, "server_objects")) {
            manifest.serverObjects.push_back({Name(entry, "name"), Name(entry, "type"), ReadAnswers(entry)});
        }
    }
}

}  // namespace

std::string ManifestToJson(const Manifest& manifest) {
    Json root;
    // Keys are set in the order the manifest lists them, and ordered_json keeps that order in the
    // output.
    root["format"] = kFormatName;
    root["version"] = kFormatVersion;
    root["started"] = manifest.started;
    root["ended"] = OrNull(manifest.ended);
    root["source"] = {{"host", manifest.host},
                      {"via_router", manifest.viaRouter},
                      {"application", Utf8(manifest.application)}};
    root["complete"] = manifest.complete;
    root["error"] = OrNull(manifest.error);
    // Empty lists are written as [] rather than left out, so ParseManifest always finds
    // link_losses and objects.
    root["link_losses"] = Json::array();
    for (const LinkLoss& loss : manifest.linkLosses) {
        root["link_losses"].push_back({{"start", loss.start}, {"end", OrNull(loss.end)}});
    }
    root["objects"] = Json::array();
    for (const RecordedObject& object : manifest.objects) {
        root["objects"].push_back(ObjectJson(object));
    }
    root["server_objects"] = Json::array();
    for (const ServerObject& object : manifest.serverObjects) {
        root["server_objects"].push_back(
            AnswersTo({{"name", Utf8(object.name)}, {"type", Utf8(object.typeName)}}, object.answers));
    }
    // Names are converted from Latin-1 and so always UTF-8; a host name
    // typed on a command line might not be.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseManifest(std::string_view json, Manifest& manifest, std::string& error) {
    // Parsing without exceptions: a syntax error yields a discarded value instead of throwing.
    const Json root = Json::parse(json.begin(), json.end(), nullptr, false);
    if (root.is_discarded()) {
        error = "not JSON";
        return false;
    }
    // Filled separately and moved in only on success, so a failed parse leaves the caller's
    // manifest as it was.
    Manifest parsed;
    try {
        ReadBody(root, parsed);
    } catch (const BadManifest& bad) {
        error = bad.what();
        return false;
    } catch (const nlohmann::json::exception& bad) {
        error = bad.what();
        return false;
    }
    manifest = std::move(parsed);
    return true;
}

}  // namespace recording
