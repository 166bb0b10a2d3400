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
template <> struct RecordTraits<protocol::RecordType::SE> { using Record = SERec; using Callback = SECallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::ST> { using Record = STRec; using Callback = STCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::TT> { using Record = TTRec; using Callback = TTCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::CSC> { using Record = CRRec; using Callback = CSCCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::EV> { using Record = EventRec; using Callback = EVCallbackPtr; };
template <> struct RecordTraits<protocol::RecordType::VT> { using Record = VideoRec; using Callback = VTCallbackPtr; };

template <protocol::RecordType Type>
class TypedNodeConnectionClient final : public NodeConnectionClient {
public:
    using Callback = typename RecordTraits<Type>::Callback;

    explicit TypedNodeConnectionClient(ClientLogFile* logFile)
        : NodeConnectionClient(logFile, protocol::Info(Type)) {}
    // Stops the stream first, so its thread never sees a half-destroyed object.
    ~TypedNodeConnectionClient() override { CloseServerStream(); }

    // The per-type callback, an adapter over the record path: one record
    // per call. Callback and context are swapped as one pair; a null
    // callback or context switches it off.
    void SetCallbackFunction(Callback callback, void* context) {
        SetTypedCallback(&CallEach, reinterpret_cast<AnyCallback>(callback), context);
    }

private:
    using Record = typename RecordTraits<Type>::Record;

    static void CallEach(AnyCallback stored, void* context, unsigned char* records, int count,
                         const wchar_t* objectName, const std::atomic<bool>& stopped) {
        const auto callback = reinterpret_cast<Callback>(stored);
        for (int i = 0; i < count && !stopped.load(); ++i) {
            callback(context, reinterpret_cast<Record*>(records + static_cast<size_t>(i) * sizeof(Record)), 1,
                     objectName);
        }
    }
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
