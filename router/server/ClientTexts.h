#pragma once
// What a message server shows about its client: the texts the window and
// the statistics read from other threads while the message thread sets
// them, under one lock. (The session's state is ClientSession's.)

#include "ServerOptions.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace router {

class ClientTexts {
public:
    void SetLogPrefix(const std::string& prefix);
    std::string LogPrefix() const;
    void SetPort(int32_t port);
    int32_t Port() const;
    void SetClientHost(const std::string& host);
    std::string ClientHost() const;
    void SetClientComputer(const std::string& name);
    std::string ClientComputer() const;
    void SetApplicationName(const std::string& name);
    std::string ApplicationName() const;
    // The IPv4 address (host byte order) the client connects from; 0 when
    // the connection is not an IPv4 one.
    void SetClientAddress(uint32_t address);
    uint32_t ClientAddress() const;
    void SetNotifier(MessageNotifier notifier);
    MessageNotifier Notifier() const;

    // Fills the texts (not the state, the times or the streams).
    void Fill(ClientStatistics& statistics) const;

private:
    template <class T>
    T Read(const T& field) const {
        std::lock_guard<std::mutex> lock(mLock);
        return field;
    }
    template <class T, class V>
    void Write(T& field, V&& value) {
        std::lock_guard<std::mutex> lock(mLock);
        field = std::forward<V>(value);
    }

    mutable std::mutex mLock;
    std::string mLogPrefix = "Unknown ID";
    int32_t mPort = -1;
    std::string mClientHost = "Unknown";
    std::string mComputerName = "Unknown";
    std::string mApplicationName = "Unknown";
    uint32_t mClientAddress = 0;
    MessageNotifier mNotifier;
};

}  // namespace router
