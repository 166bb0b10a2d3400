#pragma once
// Every record of a client through one callback, whatever its type.
//
// The shape is that of the client library's generic record callback
// (RecordCallbackPtr); until the library has it, this adapter registers the
// six typed callbacks and passes their records on in that shape, naming
// each object by its position in the object list it is given.

#include <Plenvar/PlenvarClient.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tools {

// recordType: SE, ST, TT, CSC, EV, VT as 0..5 (protocol::RecordType);
// objectIndex: the object's position in the object list, or -1.
typedef void (*RecordCallbackPtr)(void* context, int32_t recordType, const void* records, int32_t numRecords,
                                  const wchar_t* objectName, int32_t objectIndex);

class RecordCallbackAdapter {
public:
    // Points the client's six callbacks at this adapter, which must outlive
    // the client's streams.
    void Register(Plenvar::PlenvarClient& client, RecordCallbackPtr callback, void* context);
    // The object list the indices count in (the client's, as fetched).
    void SetObjects(const std::vector<std::wstring>& objects);

private:
    template <class Record, int Type>
    static void OnRecords(void* context, Record* records, int numRecords, const wchar_t* objectName);
    int32_t IndexOf(const wchar_t* objectName);

    RecordCallbackPtr mCallback = nullptr;
    void* mContext = nullptr;
    std::mutex mLock;  // the index below
    std::map<std::wstring, int32_t> mIndex;
};

}  // namespace tools
