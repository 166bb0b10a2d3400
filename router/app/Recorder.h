#pragma once
// The router's recorder (Router --record): a consumer inside the router
// that opens objects upstream as a client would (its opens count like a
// client's, so no client's close takes them away, and they are opened again
// after an upstream reconnect) and keeps every record it receives for them
// in a recording folder. It shows in the statistics as one more row.
//
// The recording starts at the first upstream connect, when the server has
// said what it holds; link losses after that are kept as known gaps. A disk
// that fills, fails or cannot keep up stops the recording with one ERROR
// line in the server log; the relay and the clients go on.
//
// Every operation belongs to the router core's owner thread.

#include "RecorderSink.h"

#include <memory>
#include <string>
#include <vector>

namespace Plenvar {
class PlenvarClient;
}

namespace router {

class LocalSubscription;
class NetworkServerContainer;

struct RecorderSettings {
    std::string folder;                // UTF-8
    std::vector<std::string> objects;  // Latin-1; empty: every object whose type streams
};

class Recorder {
public:
    explicit Recorder(RecorderSettings settings);
    // Closes the recording (see Close).
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Subscribes to the server list's records; the recorder's row shows
    // from then on. It must be detached before the server list goes.
    void Attach(NetworkServerContainer& servers);
    void Detach();

    // The upstream link is up and the index knows its object list (objects
    // and types, in the server's order). The first time, the server is asked
    // what the recording keeps about it, the recording starts and its
    // objects are opened; later, the gap ends and records follow the list.
    void UpstreamConnected(Plenvar::PlenvarClient& client, const std::vector<std::wstring>& objects,
                           const std::vector<std::wstring>& types, const std::string& host, bool viaRouter);
    void UpstreamLost();

    // Closes the recorder's objects upstream and the recording, in order
    // ("complete": true unless it stopped early). Idempotent.
    void Close();

private:
    void Start(Plenvar::PlenvarClient& client, const std::vector<std::wstring>& objects,
               const std::vector<std::wstring>& types, const std::string& host, bool viaRouter);
    // The names the settings ask for as the list spells them; those it
    // lacks go to `missing`.
    std::vector<std::string> WantedAsListed(const std::vector<std::wstring>& objects,
                                            std::vector<std::string>& missing) const;
    // The slot of each position of the upstream list (-1: not recorded).
    std::vector<int> SlotsOf(const std::vector<std::wstring>& objects) const;
    void Refuse(const std::string& reason);

    const RecorderSettings mSettings;
    const std::shared_ptr<RecorderSink> mSink;
    std::shared_ptr<LocalSubscription> mSubscription;
    // What the recording holds, by slot: the name (as the list spelt it,
    // letter case folded) and its record type.
    std::vector<std::string> mFoldedNames;
    std::vector<std::string> mNames;
    std::vector<std::string> mTypeNames;
    bool mStarted = false;  // the first connect has been handled
    bool mClosed = false;
};

}  // namespace router
