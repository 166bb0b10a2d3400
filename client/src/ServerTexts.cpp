/*
 * Keeps the server's computer name, address and application name behind one mutex, so setters and
 * getters on different threads never see a half-written string. Each getter returns a copy made
 * under the lock, so the caller's text stays as it was after a later Reset.
 */
#include "ServerTexts.h"

#include <utility>

namespace Plenvar {

namespace {
const wchar_t* const kNotConnected = L"Not Connected";
}

// All three texts start as the same "Not Connected" text that Reset restores.
ServerTexts::ServerTexts() : mPCName(kNotConnected), mIPAddress(kNotConnected), mApplicationName(kNotConnected) {}

// Both texts change under one lock, so a reader never sees a new address paired with the old
// computer name.
void ServerTexts::SetConnected(std::wstring ipAddress, std::wstring pcName) {
    std::lock_guard<std::mutex> lock(mLock);
    mIPAddress = std::move(ipAddress);
    mPCName = std::move(pcName);
}

void ServerTexts::SetApplicationName(std::wstring name) {
    std::lock_guard<std::mutex> lock(mLock);
    mApplicationName = std::move(name);
}

void ServerTexts::Reset() {
    std::lock_guard<std::mutex> lock(mLock);
    mIPAddress = kNotConnected;
    mPCName = kNotConnected;
    mApplicationName = kNotConnected;
}

std::wstring ServerTexts::PCName() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mPCName;
}

std::wstring ServerTexts::IPAddress() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mIPAddress;
}

std::wstring ServerTexts::ApplicationName() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mApplicationName;
}

}  // namespace Plenvar
