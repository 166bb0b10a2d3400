/*
 * Runs a scripted message server on a background thread for tests. Start binds and listens, then
 * Serve accepts one client at a time, and ServeClient reads each framed command, records it and
 * sends the reply that Answer picks. Answer checks, in this order, a reply scripted for the n-th
 * use of the keyword, a reply scripted for the keyword, the built-in handlers and finally the
 * default. The scripted state, recorded frames, current client and data streams all share mLock.
 * mChanged wakes waiters when a client connects, a frame arrives, a data stream is kept or the
 * destructor sets mStopping.
 */
#include "FakeAcquisitionServer.h"

#include "platform/Net.h"
#include "platform/Resolve.h"
#include "protocol/FrameDecoder.h"
#include "protocol/Framing.h"

#include <cstring>
#include <sstream>

namespace plenvar_test {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// Long enough for each segment to leave as its own TCP segment.
constexpr auto kSegmentGap = std::chrono::milliseconds(5);

// Everything before the first blank; with no blank, find gives npos and substr keeps the whole
// text, so "-Foo" stays "-Foo" and an empty text stays empty.
std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// Quotes a word only when it holds a blank, e.g. Left arm is sent as "Left arm" while Arm is sent
// bare; quotes already inside the word are left as they are.
std::string Quoted(const std::string& word) {
    return word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
}

}  // namespace

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The trailing NUL lets readers cut the body at its first NUL, as ServeClient and Messages do.
Reply Reply::Text(const std::string& text) {
    Bytes body = ToBytes(text);
    body.push_back(0);
    return Body(body);
}

Reply Reply::Body(const Bytes& body) { return Reply{Kind::Frame, body}; }
Reply Reply::Raw(const Bytes& bytes) { return Reply{Kind::Raw, bytes}; }
Reply Reply::None() { return Reply{Kind::None, {}}; }
Reply Reply::Stall() { return Reply{Kind::Stall, {}}; }
Reply Reply::CloseAfter(const Bytes& bytes) { return Reply{Kind::CloseAfter, bytes}; }

// The text is framed with its NUL and then cut to the first count bytes; a count at or beyond the
// frame size sends the whole frame before the close, so the client sees a complete message and
// then end of stream.
Reply Reply::CloseMidMessage(const std::string& text, size_t count) {
    Bytes frame = Frame(Text(text).bytes);
    frame.resize(std::min(count, frame.size()));
    return CloseAfter(frame);
}

Bytes Frame(const Bytes& body) {
    return protocol::BuildMessage(body.data(), static_cast<int32_t>(body.size()));
}

// Binds a throwaway socket to port 0 on loopback and reads back the port the system chose; returns
// 0 if the bind or the address query fails.
uint16_t EphemeralPort() {
    platform::Socket probe = platform::Socket::CreateTcp();
    sockaddr_in bound{};
    if (!probe.Bind(kLoopback, 0) || !probe.LocalAddress(bound)) {
        return 0;
    }
    return ntohs(bound.sin_port);
}

FakeAcquisitionServer::FakeAcquisitionServer(uint16_t port)
    : mPort(port), mDefaultReply(Reply::Text("0")) {}

// Under the lock, sets mStopping and shuts the current client so a ServeClient blocked in a read
// wakes. It then notifies, so a Stall reply waiting on mChanged returns, and shuts the listener so
// Accept fails and Serve returns; only then can join finish.
FakeAcquisitionServer::~FakeAcquisitionServer() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
        if (mClient) {
            mClient->ShutdownBoth();
        }
    }
    mChanged.notify_all();
    mListener.ShutdownBoth();
    if (mThread.joinable()) {
        mThread.join();
    }
}

bool FakeAcquisitionServer::Start(bool anyAddress) {
    mListener = platform::Socket::CreateTcp();
    mListener.SetReuseAddress(true);
    sockaddr_in bound{};
    if (!mListener.Bind(anyAddress ? 0 : kLoopback, mPort) || !mListener.Listen(8) ||
        !mListener.LocalAddress(bound)) {
        return false;
    }
    // Read back from the bound socket, so a requested port of 0 becomes the real port before the
    // thread starts and Port() is final once Start returns true.
    mPort = ntohs(bound.sin_port);
    mThread = std::thread([this] { Serve(); });
    return true;
}

void FakeAcquisitionServer::Serve() {
    for (;;) {
        // Accept blocks until a client arrives; an invalid socket means the listener was shut down
        // or failed, and the thread ends.
        auto client = std::make_shared<platform::Socket>(mListener.Accept());
        if (!client->IsValid()) {
            return;
        }
        // Turned on so each piece from SendSegmented leaves at once instead of being merged with
        // the next.
        client->SetNoDelay(true);
        {
            std::lock_guard<std::mutex> lock(mLock);
            // The destructor may have run between Accept and here; checking under the lock keeps a
            // client that it never shut down from being stored and served forever.
            if (mStopping) {
                return;
            }
            mClient = client;
            ++mConnections;
        }
        mChanged.notify_all();
        ServeClient(client);
        std::lock_guard<std::mutex> lock(mLock);
        // Cleared only if it is still this client. CloseClient only shuts the socket down and
        // leaves this reset to Serve.
        if (mClient == client) {
            mClient.reset();
        }
    }
}

void FakeAcquisitionServer::ServeClient(const std::shared_ptr<platform::Socket>& client) {
    Bytes frame;
    // Each pass reads one whole frame, strips the framing overhead, cuts the body at its first NUL
    // to get the command text, records the frame and sends the reply.
    while (ReadFrame(*client, frame)) {
        std::string text(reinterpret_cast<const char*>(frame.data() + protocol::kFrameOverhead),
                         frame.size() - protocol::kFrameOverhead);
        text = text.substr(0, text.find('\0'));
        {
            std::lock_guard<std::mutex> lock(mLock);
            mFrames.push_back(frame);
        }
        mChanged.notify_all();
        // SendReply returns false for CloseAfter and Stall as well as for send errors, and each of
        // these ends this connection.
        if (!SendReply(*client, Answer(text))) {
            return;
        }
    }
}

bool FakeAcquisitionServer::ReadFrame(platform::Socket& client, Bytes& frame) {
    // A fresh decoder for each frame, limited to the command body size. readExact succeeds only
    // when RecvExact delivered every requested byte.
    protocol::FrameDecoder decoder(protocol::kMaxCommandBodySize);
    const auto readExact = [&client](unsigned char* data, size_t size) {
        return client.RecvExact(data, size) == static_cast<long>(size);
    };
    if (!protocol::FillFrame(decoder, readExact)) {
        return false;
    }
    // One pre-header is accepted, so the frame built again from the body is
    // the frame as it came.
    const std::string& body = decoder.Body();
    frame = protocol::BuildMessage(body.data(), static_cast<int32_t>(body.size()));
    return true;
}

Reply FakeAcquisitionServer::Answer(const std::string& text) {
    const std::string keyword = FirstWord(text);
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // The count is raised for every command before any lookup. So after SetNthReply(k, 2, r),
        // the second k command gets r even if the first one was answered by a keyword script or a
        // built-in.
        int n = ++mKeywordCounts[keyword];
        auto nth = mNthReplies.find({keyword, n});
        if (nth != mNthReplies.end()) {
            return nth->second;
        }
        auto scripted = mReplies.find(keyword);
        if (scripted != mReplies.end()) {
            return scripted->second;
        }
    }
    // The lock is released before this call because some branches of BuiltIn take mLock
    // themselves, and std::mutex is not recursive.
    if (BuiltIn(keyword, text, reply)) {
        return reply;
    }
    std::lock_guard<std::mutex> lock(mLock);
    return mDefaultReply;
}

// Returns false for keywords it does not handle, leaving reply untouched, so Answer falls back to
// the default.
bool FakeAcquisitionServer::BuiltIn(const std::string& keyword, const std::string& text, Reply& reply) {
    if (keyword == "-GetApplicationName") {
        std::lock_guard<std::mutex> lock(mLock);
        reply = Reply::Text("0 " + mApplicationName);
    } else if (keyword == "-GetNextAvailablePortNumber") {
        reply = Reply::Text("0 " + std::to_string(EphemeralPort()));
    } else if (keyword == "-CreateStream") {
        reply = CreateStream(text);
    } else if (keyword == "-GetZorlentObjects" || keyword == "-GetZorlentTypes") {
        // Each entry follows "0" after a blank, e.g. objects {(A, t1), (B c, t2)} give 0 A "B c"
        // for names and 0 t1 t2 for types.
        reply = Reply::Text("0" + ObjectList(keyword == "-GetZorlentTypes"));
    } else {
        return false;
    }
    return true;
}

Reply FakeAcquisitionServer::CreateStream(const std::string& text) {
    std::istringstream words(text);
    std::string keyword, address, type;
    int port = 0;
    // A missing or non-numeric port leaves port at 0, and a missing type becomes an empty key.
    words >> keyword >> address >> port >> type;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    auto data = std::make_shared<platform::Socket>(platform::Socket::CreateTcp());
    uint32_t source = 0;
    {
        std::lock_guard<std::mutex> lock(mLock);
        source = mDataSource;
    }
    // With a data source set, the data socket is bound to that address on an ephemeral port before
    // connecting, so the client sees the connection come from it.
    if (source != 0 && !data->Bind(source, 0)) {
        return Reply::Text("-1 cannot bind the data connection");
    }
    // The socket is kept only when the address parses as IPv4 and Connect succeeds; the reply is
    // "0" in both cases, and a later stream of the same type replaces the earlier one in the map.
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) == 1 && data->Connect(target, 2000)) {
        data->SetNoDelay(true);
        {
            std::lock_guard<std::mutex> lock(mLock);
            mDataStreams[type] = data;
        }
        mChanged.notify_all();
    }
    return Reply::Text("0");
}

std::string FakeAcquisitionServer::ObjectList(bool types) const {
    std::lock_guard<std::mutex> lock(mLock);
    std::string list;
    for (const auto& object : mObjects) {
        list += " " + Quoted(types ? object.second : object.first);
    }
    return list;
}

// With no sizes the bytes go in one piece. Otherwise the sizes are used in turn, cycled, and each
// is at least 1: 10 bytes with sizes {3, 0} go as 3, 1, 3, 1, 2. kSegmentGap separates pieces but
// does not follow the last one.
bool FakeAcquisitionServer::SendSegmented(platform::Socket& socket, const Bytes& bytes,
                                          const std::vector<size_t>& sizes) {
    size_t offset = 0;
    size_t which = 0;
    while (offset < bytes.size()) {
        size_t count = bytes.size() - offset;
        if (!sizes.empty()) {
            count = std::min(count, std::max<size_t>(1, sizes[which++ % sizes.size()]));
        }
        size_t sent = 0;
        while (sent < count) {
            long n = socket.Send(bytes.data() + offset + sent, count - sent);
            // A zero or negative return is treated as a closed or failed socket.
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        offset += count;
        if (offset < bytes.size() && !sizes.empty()) {
            std::this_thread::sleep_for(kSegmentGap);
        }
    }
    return true;
}

bool FakeAcquisitionServer::SendReply(platform::Socket& client, const Reply& reply) {
    std::vector<size_t> sizes;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Copied under the lock so a SetSegmentSizes call from the test thread cannot change the
        // sizes mid-send.
        sizes = mSegmentSizes;
    }
    switch (reply.kind) {
    case Reply::Kind::None:
        return true;
    case Reply::Kind::Frame:
        return SendSegmented(client, Frame(reply.bytes), sizes);
    case Reply::Kind::Raw:
        return SendSegmented(client, reply.bytes, sizes);
    case Reply::Kind::CloseAfter:
        // The send result is ignored because the connection is shut down either way, and returning
        // false ends ServeClient.
        SendSegmented(client, reply.bytes, sizes);
        client.ShutdownBoth();
        return false;
    case Reply::Kind::Stall: {
        std::unique_lock<std::mutex> lock(mLock);
        // Blocks the serving thread until the destructor sets mStopping, so nothing more is read
        // from this client.
        mChanged.wait(lock, [this] { return mStopping; });
        return false;
    }
    }
    return false;
}

void FakeAcquisitionServer::SetReply(const std::string& keyword, const Reply& reply) {
    std::lock_guard<std::mutex> lock(mLock);
    mReplies[keyword] = reply;
}

void FakeAcquisitionServer::ClearReply(const std::string& keyword) {
    std::lock_guard<std::mutex> lock(mLock);
    mReplies.erase(keyword);
}

// mKeywordCounts is never reset, so n counts commands of that keyword over every connection so
// far.
void FakeAcquisitionServer::SetNthReply(const std::string& keyword, int n, const Reply& reply) {
    std::lock_guard<std::mutex> lock(mLock);
    mNthReplies[{keyword, n}] = reply;
}

void FakeAcquisitionServer::SetDefaultReply(const Reply& reply) {
    std::lock_guard<std::mutex> lock(mLock);
    mDefaultReply = reply;
}

void FakeAcquisitionServer::SetApplicationName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mLock);
    mApplicationName = name;
}

void FakeAcquisitionServer::SetDataSource(uint32_t address) {
    std::lock_guard<std::mutex> lock(mLock);
    mDataSource = address;
}

void FakeAcquisitionServer::SetSegmentSizes(const std::vector<size_t>& sizes) {
    std::lock_guard<std::mutex> lock(mLock);
    mSegmentSizes = sizes;
}

void FakeAcquisitionServer::SetObjects(const std::vector<std::pair<std::string, std::string>>& objects) {
    std::lock_guard<std::mutex> lock(mLock);
    mObjects = objects;
}

std::vector<std::string> FakeAcquisitionServer::Messages() const {
    std::vector<std::string> messages;
    // Works on the copy returned by Frames, so the lock is not held while strings are built.
    for (const Bytes& frame : Frames()) {
        std::string body(frame.begin() + protocol::kFrameOverhead, frame.end());
        messages.push_back(body.substr(0, body.find('\0')));
    }
    return messages;
}

std::vector<Bytes> FakeAcquisitionServer::Frames() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFrames;
}

std::vector<std::string> FakeAcquisitionServer::Keywords() const {
    std::vector<std::string> keywords;
    for (const std::string& message : Messages()) {
        keywords.push_back(FirstWord(message));
    }
    return keywords;
}

bool FakeAcquisitionServer::WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mLock);
    // False if fewer than count frames, from any connection, have arrived when the timeout runs
    // out.
    return mChanged.wait_for(lock, timeout, [&] { return mFrames.size() >= count; });
}

size_t FakeAcquisitionServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mConnections;
}

bool FakeAcquisitionServer::SendToClient(const Bytes& bytes) {
    std::shared_ptr<platform::Socket> client;
    std::vector<size_t> sizes;
    {
        std::lock_guard<std::mutex> lock(mLock);
        client = mClient;
        sizes = mSegmentSizes;
    }
    // False when no client is connected or a send fails; the shared_ptr copy keeps the socket
    // alive even if Serve drops mClient meanwhile.
    return client && SendSegmented(*client, bytes, sizes);
}

// Shutting the socket down makes ServeClient's read fail, after which Serve clears mClient and
// goes back to Accept.
void FakeAcquisitionServer::CloseClient() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mClient) {
        mClient->ShutdownBoth();
    }
}

bool FakeAcquisitionServer::WaitForDataStream(const std::string& typeName,
                                              std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mLock);
    // True once CreateStream has kept a connection for that type, which can come from any
    // connection's command.
    return mChanged.wait_for(lock, timeout, [&] { return mDataStreams.count(typeName) > 0; });
}

std::vector<std::string> FakeAcquisitionServer::DataStreamTypes() const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::string> types;
    for (const auto& entry : mDataStreams) {
        types.push_back(entry.first);
    }
    return types;
}

// False if no stream of that type exists or a send fails; only the caller's segments apply here,
// not mSegmentSizes.
bool FakeAcquisitionServer::PushData(const std::string& typeName, const Bytes& bytes,
                                     const std::vector<size_t>& segments) {
    std::shared_ptr<platform::Socket> data;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto found = mDataStreams.find(typeName);
        if (found == mDataStreams.end()) {
            return false;
        }
        data = found->second;
    }
    return SendSegmented(*data, bytes, segments);
}

void FakeAcquisitionServer::CloseDataStream(const std::string& typeName) {
    std::shared_ptr<platform::Socket> data;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto found = mDataStreams.find(typeName);
        if (found == mDataStreams.end()) {
            return;
        }
        data = found->second;
        // The entry is removed under the lock and the socket is shut down outside it; an unknown
        // type does nothing.
        mDataStreams.erase(found);
    }
    data->ShutdownBoth();
}

}  // namespace plenvar_test
