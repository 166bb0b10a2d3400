#include "ClientTexts.h"

namespace router {

const std::string ClientTexts::kConnected = "Connected";
const std::string ClientTexts::kDisconnected = "Disconnected";

void ClientTexts::SetLogPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mLock);
    mLogPrefix = prefix;
}

std::string ClientTexts::LogPrefix() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLogPrefix;
}

void ClientTexts::SetPort(int32_t port) {
    std::lock_guard<std::mutex> lock(mLock);
    mPort = port;
}

int32_t ClientTexts::Port() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mPort;
}

void ClientTexts::SetClientHost(const std::string& host) {
    std::lock_guard<std::mutex> lock(mLock);
    mClientHost = host;
}

std::string ClientTexts::ClientHost() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mClientHost;
}

void ClientTexts::SetComputerName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mLock);
    mComputerName = name;
}

std::string ClientTexts::ComputerName() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mComputerName;
}

void ClientTexts::SetApplicationName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mLock);
    mApplicationName = name;
}

std::string ClientTexts::ApplicationName() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mApplicationName;
}

void ClientTexts::SetStatus(const std::string& status) {
    std::lock_guard<std::mutex> lock(mLock);
    if (status == kConnected && mConnectionStatus != kConnected) {
        mConnectedAt = std::chrono::steady_clock::now();
    }
    mConnectionStatus = status;
}

std::string ClientTexts::Status() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mConnectionStatus;
}

void ClientTexts::SetClientAddress(uint32_t address) {
    std::lock_guard<std::mutex> lock(mLock);
    mClientAddress = address;
}

uint32_t ClientTexts::ClientAddress() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mClientAddress;
}

void ClientTexts::SetNotifier(MessageNotifier notifier) {
    std::lock_guard<std::mutex> lock(mLock);
    mNotifier = std::move(notifier);
}

MessageNotifier ClientTexts::Notifier() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mNotifier;
}

void ClientTexts::Fill(ClientStatistics& statistics) const {
    std::lock_guard<std::mutex> lock(mLock);
    statistics.nodeName = mLogPrefix;
    statistics.address = mClientHost;
    statistics.computerName = mComputerName;
    statistics.applicationName = mApplicationName;
    statistics.connectionStatus = mConnectionStatus;
    if (mConnectionStatus == kConnected) {
        statistics.connectedSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - mConnectedAt).count();
    }
}

}  // namespace router
