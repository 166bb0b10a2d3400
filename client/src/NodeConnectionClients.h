#pragma once
// The six record-type streams, one class each over one template: the record
// type's row in protocol::kRecordTypes gives the record size, index field,
// object numbering and bad-index text; RecordTraits below gives the record
// structure the application's callback receives.

#include "NodeConnectionClient.h"

#include "Plenvar/PlenvarRecords.h"

#include "protocol/RecordTypes.h"

namespace Plenvar {

template <protocol::RecordType Type>
struct RecordTraits;
template <> struct RecordTraits<protocol::RecordType::SE> { using Callback = SECallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::ST> { using Callback = STCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::TT> { using Callback = TTCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::CSC> { using Callback = CSCCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::EV> { using Callback = EVCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::VT> { using Callback = VTCallbackPtr; };

template <protocol::RecordType Type>
class TypedNodeConnectionClient final : public NodeConnectionClient {
public:
    using Callback = typename RecordTraits<Type>::Callback;

    explicit TypedNodeConnectionClient(ClientLogFile* logFile)
        : NodeConnectionClient(logFile, protocol::Info(Type)) {}
    // Stops the stream first, so its thread never sees a half-destroyed object.
    ~TypedNodeConnectionClient() override { CloseServerStream(); }

    // Callback and context are swapped as one pair; a null callback or
    // context switches delivery off.
    void SetCallbackFunction(Callback callback, void* context) {
        std::lock_guard<std::mutex> lock(mLock);
        mCallback = callback;
        mCallbackContext = context;
    }

private:
    bool ExecuteCallback(const unsigned char* record, Delivery& delivery) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (mCallback == nullptr || mCallbackContext == nullptr || !NameRecord(record, delivery)) {
            return false;
        }
        BindCallback(delivery, mCallback, mCallbackContext);
        return true;
    }

    void* mCallbackContext = nullptr;
    Callback mCallback = nullptr;
};

using NodeConnectionClientSE = TypedNodeConnectionClient<protocol::RecordType::SE>;
using NodeConnectionClientST = TypedNodeConnectionClient<protocol::RecordType::ST>;
using NodeConnectionClientTT = TypedNodeConnectionClient<protocol::RecordType::TT>;
using NodeConnectionClientCSC = TypedNodeConnectionClient<protocol::RecordType::CSC>;
using NodeConnectionClientEV = TypedNodeConnectionClient<protocol::RecordType::EV>;
using NodeConnectionClientVT = TypedNodeConnectionClient<protocol::RecordType::VT>;

extern template class TypedNodeConnectionClient<protocol::RecordType::SE>;
extern template class TypedNodeConnectionClient<protocol::RecordType::ST>;
extern template class TypedNodeConnectionClient<protocol::RecordType::TT>;
extern template class TypedNodeConnectionClient<protocol::RecordType::CSC>;
extern template class TypedNodeConnectionClient<protocol::RecordType::EV>;
extern template class TypedNodeConnectionClient<protocol::RecordType::VT>;

}  // namespace Plenvar
