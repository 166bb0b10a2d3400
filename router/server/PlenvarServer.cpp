#include "PlenvarServer.h"

#include "PlenvarServerLogFile.h"

namespace router {

PlenvarServer::PlenvarServer(Upstream* upstream, const ServerOptions& options) : mNode(upstream, options) {
    const int startupResult = mSocketLibrary.Result();
    if (startupResult != 0) {
        ServerLog().WriteMessage(PlenvarServerLogFile::ERROR, StartupErrorText(startupResult));
    }
}

bool PlenvarServer::SendData(const void* data, int32_t byteCount, const std::string& objectName,
                             const std::string& typeName) {
    RecordBatch batch(data, byteCount);
    return SendData(batch, objectName, typeName);
}

bool PlenvarServer::SendData(RecordBatch& batch, const std::string& objectName, const std::string& typeName) {
    std::lock_guard<std::mutex> lock(mSendLock);
    return mNode.DispatchData(batch, objectName, typeName);
}

}  // namespace router
