#pragma once
// The three texts that describe the server a client is connected to: its
// computer name, its dotted address and its application name; each reads
// "Not Connected" while there is no connection. Read from any thread (the
// facade's getters take no lock) while a command changes them.

#include <mutex>
#include <string>

namespace Plenvar {

class ServerTexts {
public:
    ServerTexts();

    void SetConnected(std::wstring ipAddress, std::wstring pcName);
    void SetApplicationName(std::wstring name);
    // Back to "Not Connected".
    void Reset();

    std::wstring PCName() const;
    std::wstring IPAddress() const;
    std::wstring ApplicationName() const;

private:
    mutable std::mutex mLock;
    std::wstring mPCName;
    std::wstring mIPAddress;
    std::wstring mApplicationName;
};

}  // namespace Plenvar
