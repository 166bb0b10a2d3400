/*
 * Compiles the six record-type stream classes once, here; the extern template declarations in the
 * header keep every other file from compiling them again.
 */
#include "NodeConnectionClients.h"

namespace Plenvar {

template class TypedNodeConnectionClient<protocol::RecordType::SE>;
template class TypedNodeConnectionClient<protocol::RecordType::ST>;
template class TypedNodeConnectionClient<protocol::RecordType::TT>;
template class TypedNodeConnectionClient<protocol::RecordType::CSC>;
template class TypedNodeConnectionClient<protocol::RecordType::EV>;
template class TypedNodeConnectionClient<protocol::RecordType::VT>;

}  // namespace Plenvar
