/*
 * Serves one client of the simulator: a thread reads framed commands from the message connection
 * and answers each with exactly one framed reply. -CreateStream opens an outgoing data connection
 * per record type (held in mStreams), and -OpenStream and -CloseStream set per-object flags in
 * mOpen. Deliver, which this session's own thread never calls, copies the runs of open objects
 * into per-type buffers and hands each buffer to its stream in one call. mMutex guards mStreams,
 * mOpen and mOutgoing between the two sides, and both Kill and the thread's exit close the
 * streams.
 */
#include "ClientSession.h"

#include "CommandText.h"

#include "platform/Resolve.h"
#include "protocol/FrameDecoder.h"

#include <chrono>

namespace sim {

namespace {

// CreateStream's connect to the client's data port gives up after 3 s.
constexpr int kConnectTimeoutMs = 3000;
constexpr const char* kBufferSizeKeyword = "-GetPlenvarDataBufferSize";

// True only when all size bytes arrived; a short read or an error counts as failure.
bool ReadExact(platform::Socket& socket, void* data, size_t size) {
    return socket.RecvExact(data, size) == static_cast<long>(size);
}

std::string PeerText(const platform::Socket& socket) {
    sockaddr_in peer{};
    if (!socket.PeerAddress(peer)) {
        return "unknown peer";
    }
    return platform::DottedQuad(peer) + ":" + std::to_string(ntohs(peer.sin_port));
}

// The address (host byte order) the client reached this server at; 0 when
// it cannot be read.
uint32_t LocalIPv4(const platform::Socket& socket) {
    sockaddr_in local{};
    return socket.LocalAddress(local) && local.sin_family == AF_INET ? ntohl(local.sin_addr.s_addr) : 0;
}

// Maps the decoder's pre-header verdict to log text; every value other than the two version cases
// reads as a bad validation code.
const char* RefusalText(protocol::PreHeaderCheck check) {
    switch (check) {
        case protocol::PreHeaderCheck::VersionTooLow:
            return "invalid version number";
        case protocol::PreHeaderCheck::VersionTooHigh:
            return "unsupported version";
        default:
            return "invalid validation code";
    }
}

// SE, ST and TT records carry waveform features; an object with a null type never counts.
bool IsSpike(const CatalogObject& object) {
    return object.type != nullptr &&
           (object.type->type == protocol::RecordType::SE || object.type->type == protocol::RecordType::ST ||
            object.type->type == protocol::RecordType::TT);
}

// Channels per spike type: SE 1, ST 2, TT 4. It reads type without a null check, so it is called
// only after IsSpike.
int SpikeChannels(const CatalogObject& object) {
    switch (object.type->type) {
        case protocol::RecordType::SE:
            return 1;
        case protocol::RecordType::ST:
            return 2;
        default:
            return 4;
    }
}

}  // namespace

ClientSession::ClientSession(ServerState& state, platform::Socket socket)
    : mState(state),
      mSocket(std::move(socket)),
      mPeer(PeerText(mSocket)),
      mLocalAddress(LocalIPv4(mSocket)),
      mOpen(state.Catalog().Size()) {}

ClientSession::~ClientSession() { Kill(); }

void ClientSession::Start() {
    mState.Log("zorlent-sim: client " + mPeer + " connected");
    // The thread gets the stop token that Kill requests; Serve checks it between commands.
    mThread = std::jthread([this](std::stop_token killed) { Serve(killed); });
}

void ClientSession::Kill() {
    // Shutting the socket down makes a pending read in ReadCommand return, so the thread can see
    // the stop request.
    mThread.request_stop();
    mSocket.ShutdownBoth();
    std::lock_guard<std::mutex> lock(mMutex);
    // Streams are closed but stay in mStreams until CloseAllStreams or destruction releases them.
    for (auto& stream : mStreams) {
        if (stream) {
            stream->Close();
        }
    }
}

void ClientSession::Deliver(const RecordRuns& runs) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Runs are appended in order, and a run of an object the client has not opened is dropped.
    // Example: runs for SE1 (open), CSC1 (closed) and SE2 (open) give one SE buffer holding SE1's
    // bytes, then SE2's, and no CSC hand-over.
    for (const RecordRun& run : runs) {
        if (mOpen[run.object]) {
            // SetOpen never opens an object with a null type, so type is set for every open
            // object.
            auto& outgoing = mOutgoing[static_cast<int>(mState.Catalog().Objects()[run.object].type->type)];
            outgoing.insert(outgoing.end(), run.data, run.data + run.size);
        }
    }
    for (int type = 0; type < protocol::kRecordTypeCount; ++type) {
        // A type without a data connection drops its bytes. Every buffer is cleared on each call,
        // so nothing carries over to the next Deliver.
        if (!mOutgoing[type].empty() && mStreams[type]) {
            mStreams[type]->Enqueue(mOutgoing[type].data(), mOutgoing[type].size());
        }
        mOutgoing[type].clear();
    }
}

int ClientSession::OpenDataConnections() const {
    std::lock_guard<std::mutex> lock(mMutex);
    int open = 0;
    for (const auto& stream : mStreams) {
        // A stream whose writer has closed, e.g. for a slow client, still fills its slot but does
        // not count.
        open += stream && stream->IsOpen() ? 1 : 0;
    }
    return open;
}

void ClientSession::Serve(const std::stop_token& killed) {
    std::string command;
    // Strict alternation: each command is answered before the next one is read.
    while (!killed.stop_requested() && ReadCommand(command)) {
        // While the server is paused, the reply is held; stopping or Kill ends the wait.
        WaitWhilePaused(killed);
        if (killed.stop_requested() || !SendReply(Answer(command))) {
            break;
        }
    }
    // On every way out (client gone, refused frame, failed send, Kill), the data connections close
    // before the message socket.
    CloseAllStreams();
    mSocket.ShutdownBoth();
    mState.Log("zorlent-sim: client " + mPeer + " disconnected");
    // Set last, so Finished turns true only after closing and logging are done.
    mFinished = true;
}

bool ClientSession::ReadCommand(std::string& command) {
    protocol::FrameDecoder decoder(protocol::kMaxCommandBodySize);
    const bool whole = protocol::FillFrame(
        decoder, [this](unsigned char* data, size_t size) { return ReadExact(mSocket, data, size); });
    // A refused frame still fills the decoder's checks and falls through to be logged. Any other
    // incomplete frame means the connection ended, and it ends without a log line.
    if (!whole && decoder.GetStage() != protocol::FrameDecoder::Stage::Refused) {
        return false;
    }
    if (decoder.GetPreHeaderCheck() != protocol::PreHeaderCheck::Accepted) {
        mState.Log("zorlent-sim: client " + mPeer + " dropped: " + RefusalText(decoder.GetPreHeaderCheck()));
        return false;
    }
    if (decoder.GetSizeCheck() != protocol::SizeCheck::Accepted) {
        mState.Log("zorlent-sim: client " + mPeer + " dropped: message size " + std::to_string(decoder.BodySize()));
        return false;
    }
    // Assigning from c_str keeps only the text before the body's first NUL byte.
    command.assign(decoder.Body().c_str());
    return true;
}

bool ClientSession::SendReply(const Reply& reply) {
    std::string body = reply.body;
    // Text replies go out NUL-terminated; raw replies (ring-buffer bytes) must not gain an extra
    // byte.
    if (!reply.raw) {
        body.push_back('\0');
    }
    std::vector<unsigned char> message =
        protocol::BuildMessage(body.data(), static_cast<int32_t>(body.size()));
    long sent = mSocket.Send(message.data(), message.size());
    // A partial send counts as failure and ends the session.
    return sent == static_cast<long>(message.size());
}

void ClientSession::WaitWhilePaused(const std::stop_token& killed) {
    while (mState.paused && !killed.stop_requested() && !mState.stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ClientSession::CloseAllStreams() {
    std::array<std::unique_ptr<DataStream>, protocol::kRecordTypeCount> closing;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // From here on Deliver sees empty slots, so no new bytes go to streams that are being torn
        // down.
        closing.swap(mStreams);
    }
    // The writers are joined here, outside the lock that Deliver takes.
}

ClientSession::Reply ClientSession::Answer(const std::string& command) {
    std::vector<std::string> args = SplitWords(command);
    if (args.empty()) {
        // Success replies start with "0", failures with "-1" and a message.
        return {"-1 empty command"};
    }
    std::string keyword = args.front();
    args.erase(args.begin());
    // Clients write the object name right behind this keyword, without a blank.
    if (keyword.size() > std::string_view(kBufferSizeKeyword).size() && keyword.starts_with(kBufferSizeKeyword)) {
        args.insert(args.begin(), keyword.substr(std::string_view(kBufferSizeKeyword).size()));
        keyword = kBufferSizeKeyword;
    }
    if (keyword == "-GetApplicationName") {
        return {"0 " + mState.Options().applicationName};
    }
    if (keyword == "-GetNextAvailablePortNumber") {
        // HandOutPort gives 0 when no port is left.
        uint16_t port = mState.HandOutPort();
        return {port == 0 ? std::string("-1 no free port") : "0 " + std::to_string(port)};
    }
    if (keyword == "-CreateStream") {
        return CreateStream(args);
    }
    if (keyword == "-GetZorlentObjects") {
        return {mState.Catalog().NamesReply()};
    }
    if (keyword == "-GetZorlentTypes") {
        return {mState.Catalog().TypesReply()};
    }
    if (keyword == "-OpenStream" || keyword == "-CloseStream") {
        return SetOpen(args, keyword == "-OpenStream");
    }
    // Accepted and otherwise ignored.
    if (keyword == "-SetApplicationName" || keyword == "-SetComputerName" || keyword == "-LogMessage") {
        return {"0"};
    }
    if (keyword == "-GetSamplingFrequency" || keyword == "-GetADRange" || keyword == kBufferSizeKeyword) {
        return ObjectQuery(keyword, args);
    }
    if (keyword == "-GetWaveformFeature") {
        return WaveformFeature(args);
    }
    if (keyword == "-RequestRingBuffer") {
        return RingBuffer(args);
    }
    return {"-1 unknown command " + keyword};
}

ClientSession::Reply ClientSession::CreateStream(const std::vector<std::string>& args) {
    int port = 0;
    if (args.size() != 3 || !ParseInt(args[1], port) || port < 1 || port > 65535) {
        return {"-1 usage: -CreateStream IP port type"};
    }
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(std::string_view(args[2]));
    if (type == nullptr) {
        return {"-1 unknown type " + args[2]};
    }
    std::vector<sockaddr_in> addresses;
    // Only the first resolved address is used.
    if (platform::ResolveIPv4(args[0], addresses) != 0 || addresses.empty()) {
        return {"-1 unknown address " + args[0]};
    }
    sockaddr_in target = addresses.front();
    target.sin_port = htons(static_cast<uint16_t>(port));
    // A data connection leaves from the address the client reached (the
    // --bind address when there is one): clients take data only from the
    // address of their server.
    platform::Socket socket = platform::Socket::CreateTcp();
    // Port 0 lets the system pick the local port.
    if (!socket.IsValid() || !socket.Bind(mLocalAddress, 0) || !socket.Connect(target, kConnectTimeoutMs)) {
        return {"-1 cannot connect to " + args[0] + ":" + args[1]};
    }
    auto stream = std::make_unique<DataStream>(mState.Writers(), std::move(socket), *type, mState.Sent(type->type));
    // On a failed start the new stream is destroyed here, and the slot keeps its old stream.
    if (!stream->Start()) {
        return {"-1 cannot set up the data connection"};
    }
    // A second stream of one type replaces the first; the old one is closed
    // outside the lock.
    std::unique_lock<std::mutex> lock(mMutex);
    mStreams[static_cast<int>(type->type)].swap(stream);
    lock.unlock();
    return {"0"};
}

ClientSession::Reply ClientSession::SetOpen(const std::vector<std::string>& args, bool open) {
    // The last word is the type name and the rest is the name. Example: "-OpenStream My Tetrode
    // TTScAcqEnt" gives the name "My Tetrode".
    if (args.size() < 2) {
        return {"-1 usage: name type"};
    }
    // A name with blanks arrives unquoted, split into several words.
    std::string name = JoinWords(args, 0, args.size() - 1);
    int object = mState.Catalog().Find(name);
    if (object < 0) {
        return {"-1 unknown object " + name};
    }
    const CatalogObject& entry = mState.Catalog().Objects()[object];
    // The type must match the catalog's type name exactly.
    if (args.back() != entry.typeName) {
        return {"-1 " + name + " is of type " + entry.typeName};
    }
    if (entry.type == nullptr) {
        return {"-1 objects of type " + entry.typeName + " do not stream"};
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Opening twice, or closing an object that is not open, just sets the flag again.
        mOpen[object] = open;
    }
    if (open) {
        // Called on every successful open, repeats included.
        mState.NoteOpened();
    }
    return {"0"};
}

ClientSession::Reply ClientSession::ObjectQuery(const std::string& keyword, const std::vector<std::string>& args) {
    // All words form the name. No args give an empty name, which no entry added through Add or
    // AddRecorded can have.
    std::string name = JoinWords(args, 0, args.size());
    int object = mState.Catalog().Find(name);
    if (object < 0) {
        return {"-1 unknown object " + name};
    }
    const CatalogObject& entry = mState.Catalog().Objects()[object];
    if (keyword == "-GetSamplingFrequency") {
        const auto& frequency = entry.answers.samplingFrequency;
        // Answers come from the catalog entry; an absent value gives -1.
        return {frequency ? "0 " + std::to_string(*frequency) : "-1 no sampling frequency for " + name};
    }
    if (keyword == "-GetADRange") {
        const auto& range = entry.answers.adRange;
        return {range ? "0 " + std::to_string((*range)[0]) + " " + std::to_string((*range)[1])
                      : "-1 no A/D range for " + name};
    }
    // Reached only for the buffer-size keyword.
    if (entry.type == nullptr) {
        return {"-1 " + name + " keeps no records"};
    }
    // Ring capacity in records, and the record size.
    return {"0 " + std::to_string(ServerState::kRecentRecords) + " " + std::to_string(entry.type->recordSize)};
}

ClientSession::Reply ClientSession::WaveformFeature(const std::vector<std::string>& args) {
    int index = -1;
    if (args.size() < 2 || !ParseInt(args.back(), index)) {
        return {"-1 usage: -GetWaveformFeature \"name\" index"};
    }
    std::string name = JoinWords(args, 0, args.size() - 1);
    int object = mState.Catalog().Find(name);
    if (object < 0) {
        return {"-1 unknown object " + name};
    }
    const CatalogObject& entry = mState.Catalog().Objects()[object];
    if (!IsSpike(entry)) {
        return {"-1 " + name + " has no waveform features"};
    }
    // Feature i is the record's features[i]: peaks of channels 0-3, then valleys.
    if (index < 0 || index >= 8 || index % 4 >= SpikeChannels(entry)) {
        return {"-1 no feature " + std::to_string(index)};
    }
    // Index 5 gives "0 Valley channel 1".
    return {std::string(index < 4 ? "0 Peak" : "0 Valley") + " channel " + std::to_string(index % 4)};
}

ClientSession::Reply ClientSession::RingBuffer(const std::vector<std::string>& args) {
    std::string name = JoinWords(args, 0, args.size());
    int object = mState.Catalog().Find(name);
    if (object < 0) {
        return {"-1 unknown object " + name};
    }
    std::vector<unsigned char> recent = mState.Recent(static_cast<size_t>(object));
    if (recent.empty()) {
        return {"-1 no records yet"};
    }
    // Success sends the record bytes alone, raw, with no "0" status; only failures are text
    // replies.
    return {std::string(recent.begin(), recent.end()), true};
}

}  // namespace sim
