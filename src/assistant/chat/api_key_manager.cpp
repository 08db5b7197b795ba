#include "assistant/chat/api_key_manager.h"

#include "platform/keychain.h"
#include "platform/log.h"

#include <QtGlobal>

namespace velumbra {

namespace {
const Logger& apiKeyLog() {
    static const Logger logger("com.velumbra", "APIKeyManager");
    return logger;
}

std::optional<std::string> environmentKey(const char* name) {
    if (qEnvironmentVariableIsEmpty(name))
        return std::nullopt;
    return qEnvironmentVariable(name).toStdString();
}

std::shared_ptr<ManagedKeyProvider>& managedSlot() {
    static std::shared_ptr<ManagedKeyProvider> slot = std::make_shared<NoOpManagedKeyProvider>();
    return slot;
}
}  // namespace

std::optional<std::string> APIKeyManager::openAIKey() {
    if (auto key = environmentKey("OPENAI_API_KEY"))
        return key;
    if (auto key = readKeychainKey(kOpenAIAccount))
        return key;
    return managedKeyProvider().managedOpenAIKey();
}

std::optional<std::string> APIKeyManager::tavilyKey() {
    if (auto key = environmentKey("TAVILY_API_KEY"))
        return key;
    return readKeychainKey(kTavilyAccount);
}

bool APIKeyManager::openAIKeyFromEnvironment() { return !qEnvironmentVariableIsEmpty("OPENAI_API_KEY"); }

std::optional<std::string> APIKeyManager::readKeychainKey(const std::string& account) {
    auto key = Keychain::shared()->read(kService, account);
    if (!key || key->empty())
        return std::nullopt;
    return key;
}

bool APIKeyManager::saveKeychainKey(const std::string& key, const std::string& account) {
    if (Keychain::shared()->write(kService, account, key))
        return true;
    apiKeyLog().error(QStringLiteral("The keyring refused the API key for %1").arg(QString::fromStdString(account)));
    return false;
}

void APIKeyManager::deleteKeychainKey(const std::string& account) {
    if (!Keychain::shared()->remove(kService, account))
        apiKeyLog().error(QStringLiteral("Failed to delete the API key for %1").arg(QString::fromStdString(account)));
}

bool APIKeyManager::keysStoredSecurely() { return Keychain::shared()->isPersistent(); }

void APIKeyManager::migrateLegacyKeysV2() { migrateKeychainServiceV3(); }

void APIKeyManager::migrateKeychainServiceV3() {}

const ManagedKeyProvider& APIKeyManager::managedKeyProvider() { return *managedSlot(); }

void APIKeyManager::setManagedKeyProvider(std::shared_ptr<ManagedKeyProvider> provider) {
    managedSlot() = provider ? std::move(provider) : std::make_shared<NoOpManagedKeyProvider>();
}

}  // namespace velumbra
