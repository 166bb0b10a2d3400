/*
 * Each setter and getter takes the one lock through Write or Read, so the message thread's changes
 * and other threads' reads never interleave. A getter returns a copy made while the lock is held,
 * so the caller keeps a stable value after a later change.
 */
#include "ClientTexts.h"

namespace router {

void ClientTexts::SetLogPrefix(const std::string& prefix) { Write(mLogPrefix, prefix); }
std::string ClientTexts::LogPrefix() const { return Read(mLogPrefix); }

void ClientTexts::SetPort(int32_t port) { Write(mPort, port); }
int32_t ClientTexts::Port() const { return Read(mPort); }

void ClientTexts::SetClientHost(const std::string& host) { Write(mClientHost, host); }
std::string ClientTexts::ClientHost() const { return Read(mClientHost); }

void ClientTexts::SetClientComputer(const std::string& name) { Write(mComputerName, name); }
std::string ClientTexts::ClientComputer() const { return Read(mComputerName); }

void ClientTexts::SetApplicationName(const std::string& name) { Write(mApplicationName, name); }
std::string ClientTexts::ApplicationName() const { return Read(mApplicationName); }

void ClientTexts::SetClientAddress(uint32_t address) { Write(mClientAddress, address); }
uint32_t ClientTexts::ClientAddress() const { return Read(mClientAddress); }

void ClientTexts::SetNotifier(MessageNotifier notifier) { Write(mNotifier, std::move(notifier)); }
MessageNotifier ClientTexts::Notifier() const { return Read(mNotifier); }

// Copies the four texts under a single hold of the lock, so a reader gets one consistent set
// rather than a mix of values from before and after a change. The port, the address and the
// notifier are left out.
void ClientTexts::Fill(ClientStatistics& statistics) const {
    std::lock_guard<std::mutex> lock(mLock);
    statistics.nodeName = mLogPrefix;
    statistics.address = mClientHost;
    statistics.computerName = mComputerName;
    statistics.applicationName = mApplicationName;
}

}  // namespace router
