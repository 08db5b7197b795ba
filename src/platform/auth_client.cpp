#include "platform/auth_client.h"

#include "platform/auth_client_local.h"

#include <mutex>

namespace velumbra {
namespace {
std::mutex sharedAuthClientMutex;
std::shared_ptr<AuthClient> sharedClient;
}  // namespace

std::shared_ptr<AuthClient> AuthClient::shared() {
    std::lock_guard lock(sharedAuthClientMutex);
    if (!sharedClient)
        sharedClient = std::make_shared<LocalAuthClient>();
    return sharedClient;
}

void AuthClient::setShared(std::shared_ptr<AuthClient> client) {
    std::lock_guard lock(sharedAuthClientMutex);
    sharedClient = std::move(client);
}

}  // namespace velumbra
