// session.json: written and read back unchanged, and anything else refused
// with a reason rather than half read.

#include "recording/Manifest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The sample sets optional fields in some places and leaves them empty in others. It has a link
// loss without an end, one object with timestamps and answers and one without, and server objects
// that are not among the recorded ones.
recording::Manifest Sample() {
    recording::Manifest manifest;
    manifest.started = "2024-05-01T09:30:00.250Z";
    manifest.ended = "2024-05-01T09:40:00.000Z";
    manifest.host = "rig-3";
    manifest.viaRouter = true;
    manifest.application = "zorlent-sim";
    manifest.complete = true;
    manifest.linkLosses = {{"2024-05-01T09:31:00.000Z", "2024-05-01T09:31:02.500Z"}, {"2024-05-01T09:39:00.000Z", {}}};
    recording::RecordedObject csc;
    csc.name = "caf\xE9 left";  // Latin-1
    csc.type = protocol::FindByTypeName(std::string_view("CscAcqEnt"));
    csc.file = "caf\xC3\xA9 left.CscAcqEnt";
    csc.records = 37500;
    csc.firstTimestamp = 1714555800250000ull;
    csc.lastTimestamp = 1714556400234000ull;
    csc.answers.samplingFrequency = 32000;
    csc.answers.adRange = std::array<int32_t, 2>{-1000, 1000};
    recording::RecordedObject events;
    events.name = "Events";
    events.type = protocol::FindByTypeName(std::string_view("EventAcqEnt"));
    events.file = "Events.EventAcqEnt";
    manifest.objects = {csc, events};
    manifest.serverObjects = {{"SE1", "SEScAcqEnt", {32000, std::array<int32_t, 2>{-1000, 1000}}},
                              {csc.name, "CscAcqEnt", csc.answers},
                              {"Events", "EventAcqEnt", {}},
                              {"Lamp", "LightAcqEnt", {}}};
    return manifest;
}

TEST(Manifest, ReadsBackWhatItWrote) {
    const recording::Manifest written = Sample();
    const std::string json = recording::ManifestToJson(written);
    EXPECT_NE(json.find("\"format\": \"plenvar-recording\""), std::string::npos) << json;
    // The Latin-1 byte 0xE9 in the name must appear in the JSON as its two-byte UTF-8 form.
    EXPECT_NE(json.find("\"name\": \"caf\xC3\xA9 left\""), std::string::npos) << "names are UTF-8 in the file";
    EXPECT_NE(json.find("\"end\": null"), std::string::npos) << "an open link loss has no end";

    recording::Manifest read;
    std::string error;
    ASSERT_TRUE(recording::ParseManifest(json, read, error)) << error;
    // Writing the parsed manifest again must give the same text, byte for byte, which checks every
    // field, not only those asserted below.
    EXPECT_EQ(recording::ManifestToJson(read), json);
    ASSERT_EQ(read.objects.size(), 2u);
    EXPECT_EQ(read.objects[0].name, written.objects[0].name);
    // The type is resolved from its name on reading, so the record size comes from the type table.
    EXPECT_EQ(read.objects[0].type->recordSize, 1044);
    EXPECT_EQ(read.objects[0].lastTimestamp, written.objects[0].lastTimestamp);
    EXPECT_FALSE(read.objects[1].firstTimestamp.has_value());
    EXPECT_FALSE(read.objects[1].answers.samplingFrequency.has_value());
    EXPECT_EQ(read.serverObjects.at(3).typeName, "LightAcqEnt");
    EXPECT_FALSE(read.linkLosses.at(1).end.has_value());
}

struct BadCase {
    const char* what;
    std::string from;  // replaced in the sample's JSON
    std::string to;
    const char* reason;
};

class BadManifests : public ::testing::TestWithParam<BadCase> {};

// Each case edits one spot of valid JSON so that a single rule is broken, and the error must
// contain that case's reason word.
TEST_P(BadManifests, AreRefusedWithAReason) {
    std::string json = recording::ManifestToJson(Sample());
    const BadCase& bad = GetParam();
    const size_t at = json.find(bad.from);
    // If the sample's JSON ever stops containing the search text, this fails instead of silently
    // parsing valid JSON.
    ASSERT_NE(at, std::string::npos) << bad.from;
    json.replace(at, bad.from.size(), bad.to);
    recording::Manifest manifest;
    std::string error;
    EXPECT_FALSE(recording::ParseManifest(json, manifest, error));
    EXPECT_NE(error.find(bad.reason), std::string::npos) << error;
}

// Only the first match is replaced. Some search strings include the following key so they hit the
// recorded Events object and not the server list that repeats its name or type. The last case puts
// in a JSON escape for a character outside Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadManifests,
    ::testing::Values(BadCase{"not JSON", "{", "", "not JSON"},
                      BadCase{"another format", "plenvar-recording", "other", "format"},
                      BadCase{"a newer version", "\"version\": 1", "\"version\": 2", "version 2"},
                      BadCase{"an unknown type", "\"type\": \"EventAcqEnt\",\n      \"file\"",
                              "\"type\": \"Lamp\",\n      \"file\"", "unknown type"},
                      BadCase{"a wrong record size", "\"record_size\": 1044", "\"record_size\": 1048", "record size"},
                      BadCase{"a file outside the folder", "\"file\": \"Events.EventAcqEnt\"", "\"file\": \"../x\"",
                              "not a file name"},
                      BadCase{"a count that is not a number", "\"records\": 37500", "\"records\": \"many\"",
                              "records"},
                      BadCase{"a negative count", "\"records\": 37500", "\"records\": -1", "records"},
                      BadCase{"no object list", "\"objects\"", "\"things\"", "objects"},
                      BadCase{"a name the wire cannot carry", "Events\",\n      \"type\": \"EventAcqEnt\",\n      \"file",
                              "\\u20ac\",\n      \"type\": \"EventAcqEnt\",\n      \"file", "character"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'. The cast keeps isalnum defined for bytes above 0x7F.
        std::string name;
        for (const char* c = info.param.what; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

}  // namespace
