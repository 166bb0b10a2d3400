/*
 * Adapts the library's six typed record callbacks into one generic callback. Register points each
 * typed callback at a template instance that carries its record-type number. Each arrival is
 * forwarded with the object's index, looked up under a mutex in a name map that SetObjects
 * replaces whole.
 */
#include "RecordCallbackAdapter.h"

namespace tools {

void RecordCallbackAdapter::Register(Plenvar::PlenvarClient& client, RecordCallbackPtr callback, void* context) {
    mCallback = callback;
    mContext = context;
    client.SetCallbackFunctionSE(&OnRecords<Plenvar::SERec, 0>, this);
    client.SetCallbackFunctionST(&OnRecords<Plenvar::STRec, 1>, this);
    client.SetCallbackFunctionTT(&OnRecords<Plenvar::TTRec, 2>, this);
    client.SetCallbackFunctionCSC(&OnRecords<Plenvar::CRRec, 3>, this);
    client.SetCallbackFunctionEV(&OnRecords<Plenvar::EventRec, 4>, this);
    client.SetCallbackFunctionVT(&OnRecords<Plenvar::VideoRec, 5>, this);
}

void RecordCallbackAdapter::SetObjects(const std::vector<std::wstring>& objects) {
    std::map<std::wstring, int32_t> index;
    // For [A, B, A] the loop writes A=2, then B=1, then A=0.
    for (size_t i = objects.size(); i-- > 0;) {
        index[objects[i]] = static_cast<int32_t>(i);  // the first of equal names wins
    }
    // The map is built outside the lock, so a callback waits only for the swap.
    std::lock_guard<std::mutex> lock(mLock);
    mIndex.swap(index);
}

int32_t RecordCallbackAdapter::IndexOf(const wchar_t* objectName) {
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mIndex.find(objectName);
    return found == mIndex.end() ? -1 : found->second;
}

template <class Record, int Type>
void RecordCallbackAdapter::OnRecords(void* context, Record* records, int numRecords, const wchar_t* objectName) {
    auto* self = static_cast<RecordCallbackAdapter*>(context);
    // A null name is passed on as empty text, so neither the callback nor the lookup sees null.
    const wchar_t* name = objectName != nullptr ? objectName : L"";
    self->mCallback(self->mContext, Type, records, numRecords, name, self->IndexOf(name));
}

}  // namespace tools
