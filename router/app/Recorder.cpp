/*
 * Records upstream objects through a subscription on the server list. UpstreamConnected starts the
 * recording once, on the first connect with a non-empty list; later connects only rebuild the slot
 * map and end the gap. Start picks the objects, keeps one of any names that differ only in letter
 * case, creates the RecordingWriter and hands it with the slot map to the shared RecorderSink,
 * which receives the records. The three parallel vectors map each slot to its name and type. Close
 * closes each object through the subscription, then the writer.
 */
#include "Recorder.h"

#include "LocalSubscription.h"
#include "NetworkServerContainer.h"
#include "PlenvarServerLogFile.h"

#include "platform/Latin1.h"
#include "protocol/RecordTypes.h"
#include "protocol/Text.h"
#include "recording/ServerDescription.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace router {

namespace {

constexpr const char* kLabel = "recorder";
constexpr const char* kLogPrefix = "Recorder - ";

void LogLine(int32_t level, const std::string& text) { ServerLog().WriteMessage(level, kLogPrefix + text); }

// A line for the server log and for whoever watches the router's error
// stream (a recording that stops early gets one ERROR line, on the writer's
// thread).
void Tell(int32_t level, const std::string& text) {
    LogLine(level, text);
    // Any level other than ERROR is labelled WARNING on the error stream.
    std::cerr << "Router: " << (level == PlenvarServerLogFile::ERROR ? "ERROR: " : "WARNING: ") << text << std::endl;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        // Example: {a, b, c} gives "a, b, c".
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

Recorder::Recorder(RecorderSettings settings)
    : mSettings(std::move(settings)), mSink(std::make_shared<RecorderSink>(mSettings.folder)) {}

Recorder::~Recorder() { Detach(); }

void Recorder::Attach(NetworkServerContainer& servers) {
    // The lambda holds its own shared_ptr to the sink, so filling the row never touches the
    // Recorder.
    mSubscription = servers.Subscribe(kLabel, mSink, [sink = mSink](ClientStatistics& row) {
        row.recorder = sink->Statistics();
    });
}

void Recorder::Detach() {
    // Close comes before the reset because closing the objects goes through the subscription.
    Close();
    mSubscription.reset();
}

void Recorder::UpstreamConnected(Plenvar::PlenvarClient& client, const std::vector<std::wstring>& objects,
                                 const std::vector<std::wstring>& types, const std::string& host, bool viaRouter) {
    if (mClosed || !mSubscription) {
        return;
    }
    if (!mStarted) {
        // Without the list there is nothing to choose from: the next
        // connect tries again.
        if (objects.empty()) {
            return;
        }
        // Set before Start, so a refused start is not retried on later connects.
        mStarted = true;
        Start(client, objects, types, host, viaRouter);
        return;
    }
    // With mStarted set, no writer means the start was refused, and nothing is followed or
    // restored.
    if (const auto writer = mSink->Writer()) {
        // Positions may differ after a reconnect, so the slot map is rebuilt before the gap ends.
        mSink->Follow(SlotsOf(objects));
        writer->LinkRestored();
    }
}

void Recorder::UpstreamLost() {
    if (const auto writer = mSink->Writer(); writer && !mClosed) {
        writer->LinkLost();
    }
}

void Recorder::Start(Plenvar::PlenvarClient& client, const std::vector<std::wstring>& objects,
                     const std::vector<std::wstring>& types, const std::string& host, bool viaRouter) {
    recording::SessionInfo session = recording::DescribeServer(client, objects, types, host, viaRouter);
    const bool all = mSettings.objects.empty();
    std::vector<std::string> missing;
    // An empty settings list means every object; otherwise the names are first turned into the
    // list's spelling.
    const std::vector<std::string> wanted = all ? std::vector<std::string>() : WantedAsListed(objects, missing);
    if (!missing.empty()) {
        Tell(PlenvarServerLogFile::WARNING,
             "The upstream lists no object named " + Joined(missing) + "; the rest are recorded");
    }
    // The index takes two spellings of one name as one object: so does the
    // recording.
    std::vector<size_t> positions;
    std::set<std::string> folded;
    for (size_t position : recording::ObjectsToRecord(session.serverObjects, wanted, all)) {
        // Example: if both Temp and TEMP come through, only the first position is kept.
        if (folded.insert(protocol::FoldLetterCase(session.serverObjects[position].name)).second) {
            positions.push_back(position);
        }
    }
    if (positions.empty()) {
        Refuse("the upstream lists none of the objects to record");
        return;
    }
    for (size_t position : positions) {
        const recording::ServerObject& object = session.serverObjects[position];
        // The three vectors grow together, so index i names slot i in each of them and matches
        // positions[i] given to Create.
        mNames.push_back(object.name);
        mFoldedNames.push_back(protocol::FoldLetterCase(object.name));
        mTypeNames.push_back(object.typeName);
    }
    recording::WriterOptions options;
    const std::string folder = mSettings.folder;
    // Captures a copy of the folder, not this, because the writer calls it from its own thread.
    options.stopped = [folder](const std::string& reason) {
        Tell(PlenvarServerLogFile::ERROR, "The recording in " + folder + " stopped: " + reason + "; the relay goes on");
    };
    std::string error;
    std::shared_ptr<recording::RecordingWriter> writer =
        recording::RecordingWriter::Create(mSettings.folder, std::move(session), positions, std::move(options), error);
    if (!writer) {
        Refuse(error);
        return;
    }
    // The sink gets the writer before the objects are opened, so records that arrive at once have
    // a place to go.
    mSink->Start(writer, SlotsOf(objects));
    for (size_t slot = 0; slot < mNames.size(); ++slot) {
        const protocol::RecordTypeInfo* type = protocol::FindByTypeName(std::string_view(mTypeNames[slot]));
        if (!mSubscription->Open(type->type, mNames[slot])) {
            // Only logged: the other objects are still recorded.
            LogLine(PlenvarServerLogFile::WARNING, "Unable to open " + mNames[slot] + ": too many objects of its type");
        }
    }
    LogLine(PlenvarServerLogFile::NOTICE,
            "Recording " + std::to_string(mNames.size()) + " objects in " + mSettings.folder);
}

std::vector<std::string> Recorder::WantedAsListed(const std::vector<std::wstring>& objects,
                                                  std::vector<std::string>& missing) const {
    std::vector<std::string> listed;
    for (const std::string& name : mSettings.objects) {
        const std::string folded = protocol::FoldLetterCase(name);
        // Both sides are folded, so the settings' letter case need not match the list's.
        const auto found = std::find_if(objects.begin(), objects.end(), [&folded](const std::wstring& object) {
            return protocol::FoldLetterCase(platform::WideToLatin1Lossy(object)) == folded;
        });
        if (found == objects.end()) {
            missing.push_back(name);
        } else {
            // The list's spelling is kept: settings name temp with list entry Temp yields Temp.
            listed.push_back(platform::WideToLatin1Lossy(*found));
        }
    }
    return listed;
}

std::vector<int> Recorder::SlotsOf(const std::vector<std::wstring>& objects) const {
    // Example: list [A, B, C] with recorded slots [C, A] gives [1, -1, 0].
    std::vector<int> slots(objects.size(), -1);
    for (size_t position = 0; position < objects.size(); ++position) {
        const std::string folded = protocol::FoldLetterCase(platform::WideToLatin1Lossy(objects[position]));
        const auto found = std::find(mFoldedNames.begin(), mFoldedNames.end(), folded);
        if (found != mFoldedNames.end()) {
            slots[position] = static_cast<int>(found - mFoldedNames.begin());
        }
    }
    return slots;
}

void Recorder::Refuse(const std::string& reason) {
    // The sink keeps the reason, so the statistics row shows Stopped with it.
    mSink->Refuse(reason);
    Tell(PlenvarServerLogFile::ERROR, "Nothing is recorded in " + mSettings.folder + ": " + reason);
}

void Recorder::Close() {
    if (mClosed) {
        return;
    }
    mClosed = true;
    if (mSubscription) {
        for (size_t slot = 0; slot < mNames.size(); ++slot) {
            const protocol::RecordTypeInfo* type = protocol::FindByTypeName(std::string_view(mTypeNames[slot]));
            mSubscription->Close(type->type, mNames[slot]);
        }
    }
    const auto writer = mSink->Writer();
    // The closed-in-order notice appears only when the writer's Close returns true.
    if (writer && writer->Close()) {
        LogLine(PlenvarServerLogFile::NOTICE, "The recording in " + mSettings.folder + " was closed in order (" +
                                                  std::to_string(writer->Counters().recordsWritten) + " records)");
    }
}

}  // namespace router
