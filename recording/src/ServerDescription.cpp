/*
 * Gathers what a recording stores about the server: its application name and, for each object, its
 * name and type, plus the sampling frequency and A/D range when the client answers for them.
 * ObjectsToRecord then picks which of those objects to record and returns their positions, the
 * form RecordingWriter::Create takes.
 */
#include "recording/ServerDescription.h"

#include "Plenvar/PlenvarClient.h"
#include "platform/Latin1.h"
#include "protocol/RecordTypes.h"

#include <algorithm>
#include <set>

namespace recording {

SessionInfo DescribeServer(Plenvar::PlenvarClient& client, const std::vector<std::wstring>& objects,
                           const std::vector<std::wstring>& types, std::string host, bool viaRouter) {
    SessionInfo session;
    session.host = std::move(host);
    session.viaRouter = viaRouter;
    std::wstring application = client.GetServerApplicationName();
    // Strips leading spaces only; trailing ones stay.
    application.erase(0, application.find_first_not_of(L' '));
    session.application = platform::WideToLatin1Lossy(application);
    for (size_t i = 0; i < objects.size(); ++i) {
        // An object past the end of the types list gets an empty type name.
        ServerObject object{platform::WideToLatin1Lossy(objects[i]),
                            i < types.size() ? platform::WideToLatin1Lossy(types[i]) : std::string(), {}};
        int frequency = 0;
        // A query the client refuses leaves the answer unset rather than zero.
        if (client.GetSamplingFrequency(objects[i].c_str(), frequency)) {
            object.answers.samplingFrequency = frequency;
        }
        int low = 0;
        int high = 0;
        if (client.GetADRange(objects[i].c_str(), low, high)) {
            object.answers.adRange = std::array<int32_t, 2>{low, high};
        }
        session.serverObjects.push_back(std::move(object));
    }
    return session;
}

std::vector<size_t> ObjectsToRecord(const std::vector<ServerObject>& objects, const std::vector<std::string>& wanted,
                                    bool all) {
    std::vector<size_t> positions;
    std::set<std::string> seen;
    for (size_t i = 0; i < objects.size(); ++i) {
        const ServerObject& object = objects[i];
        const bool streams = protocol::FindByTypeName(std::string_view(object.typeName)) != nullptr;
        const bool asked = all || std::find(wanted.begin(), wanted.end(), object.name) != wanted.end();
        // Keeps only the first object of each name, so a name the server lists twice is recorded
        // once. With all set, wanted is not consulted.
        if (streams && asked && seen.insert(object.name).second) {
            positions.push_back(i);
        }
    }
    return positions;
}

}  // namespace recording
