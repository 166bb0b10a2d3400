/*
 * Builds a message server and, when socket start-up returned non-zero, logs its text at ERROR.
 */
#include "PlenvarServer.h"

#include "PlenvarServerLogFile.h"

namespace router {

PlenvarServer::PlenvarServer(SessionServices& services, NetworkNodeServer::Role role) : mNode(services, role) {
    const int startupResult = mSocketLibrary.Result();
    if (startupResult != 0) {
        ServerLog().WriteMessage(PlenvarServerLogFile::ERROR, StartupErrorText(startupResult));
    }
}

}  // namespace router
