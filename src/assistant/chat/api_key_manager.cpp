/*
 * Finds, stores and migrates the API keys of two services. A lookup tries the environment first,
 * then the keyring, and for the OpenAI key finally the managed provider. Keyring reads are
 * answered from a copy in memory, which is filled on first use and updated after each successful
 * save or delete, before keysChanged is emitted. Migrations move keys from older places into the
 * current keyring service, and drop an old copy only once a persistent keyring has taken the key.
 * The copy, the provider and the notifier are shared by the whole process, and no lock guards them
 * here.
 */
#include "assistant/chat/api_key_manager.h"

#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QtGlobal>

#include <algorithm>
#include <map>

namespace velumbra {

namespace {
const Logger& apiKeyLog() {
    static const Logger logger("com.velumbra", "APIKeyManager");
    return logger;
}

// A variable that is set but empty counts as missing, so the lookup goes on to the keyring.
std::optional<std::string> environmentKey(const char* name) {
    if (qEnvironmentVariableIsEmpty(name))
        return std::nullopt;
    return qEnvironmentVariable(name).toStdString();
}

// Starts with a provider that does nothing, and setManagedKeyProvider never stores null, so the
// slot can be dereferenced without a check.
std::shared_ptr<ManagedKeyProvider>& managedSlot() {
    static std::shared_ptr<ManagedKeyProvider> slot = std::make_shared<NoOpManagedKeyProvider>();
    return slot;
}

// The copy of both accounts, taken from the keychain it belongs to; another installed keychain
// (tests, a later fallback store) is read afresh.
struct KeyCopy {
    // Held weakly so that the copy does not keep a replaced keychain alive. Once that keychain is
    // gone, the lock yields null and the copy no longer counts as current.
    std::weak_ptr<Keychain> owner;
    // A present entry without a value records that the keychain had no key, which differs from an
    // account that was not copied at all.
    std::map<std::string, std::optional<std::string>> items;
};

KeyCopy& keyCopy() {
    static KeyCopy copy;
    return copy;
}

// Call this before relying on the copy. It rereads both accounts only when the installed keychain
// is another object than last time, so a change made to the keyring by another program goes
// unnoticed until then.
std::shared_ptr<Keychain> loadedKeychain() {
    auto keychain = Keychain::shared();
    KeyCopy& copy = keyCopy();
    if (copy.owner.lock() != keychain) {
        copy.owner = keychain;
        copy.items.clear();
        for (const char* account : {APIKeyManager::kOpenAIAccount, APIKeyManager::kTavilyAccount})
            copy.items[account] = keychain->read(APIKeyManager::kService, account);
    }
    return keychain;
}

// The account's setting of the versions before the keyring.
QString legacySetting(const std::string& account) {
    // An unknown account gives an empty name, which forgetLegacyKey takes as nothing to remove.
    return account == APIKeyManager::kOpenAIAccount   ? APIKeyManager::kLegacyOpenAIDefault
           : account == APIKeyManager::kTavilyAccount ? APIKeyManager::kLegacyTavilyDefault
                                                      : QString();
}

void forgetLegacyKey(const std::string& account, UserDefaults& defaults) {
    const QString name = legacySetting(account);
    if (!name.isEmpty() && defaults.string(name))
        defaults.remove(name);
}

// Saves a key found in older storage; true only when the keyring itself holds it now, so the
// old copy may go.
bool storeMigratedKey(const std::string& key, const std::string& account) {
    // The save comes first and happens even without persistence, so the key works for this run.
    // The false result then keeps the old copy, from which the next start can migrate again.
    return APIKeyManager::saveKeychainKey(key, account) && Keychain::shared()->isPersistent();
}
}  // namespace

// The first source with a non-empty key wins, so a key in the environment hides one saved in the
// keyring without changing it.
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
    // There is no managed fallback for this key.
    return readKeychainKey(kTavilyAccount);
}

bool APIKeyManager::openAIKeyFromEnvironment() { return !qEnvironmentVariableIsEmpty("OPENAI_API_KEY"); }

std::optional<std::string> APIKeyManager::readKeychainKey(const std::string& account) {
    std::optional<std::string> key;
    // The reference stays valid across the next call because loadedKeychain clears and refills the
    // same map and does not replace it.
    const auto& items = keyCopy().items;
    loadedKeychain();
    if (const auto it = items.find(account); it != items.end())
        key = it->second;
    else
        key = Keychain::shared()->read(kService, account);  // an account outside the copy
    // An empty item is treated as no key, so openAIKey can go on to the managed provider.
    if (!key || key->empty())
        return std::nullopt;
    return key;
}

bool APIKeyManager::saveKeychainKey(const std::string& key, const std::string& account) {
    // The keychain replaces the item in one write, so a refusal leaves the previous key in place.
    auto keychain = loadedKeychain();
    if (!keychain->write(kService, account, key)) {
        apiKeyLog().error(
            QStringLiteral("The keyring refused the API key for %1; the previous key is kept").arg(QString::fromStdString(account)));
        return false;
    }
    // The copy is updated before the signal, so a listener that reads the key at once gets the new
    // one. After a refused write neither happens.
    keyCopy().items[account] = key;
    Q_EMIT notifier().keysChanged();
    return true;
}

void APIKeyManager::deleteKeychainKey(const std::string& account) {
    auto keychain = loadedKeychain();
    if (!keychain->remove(kService, account)) {
        apiKeyLog().error(QStringLiteral("Failed to delete the API key for %1").arg(QString::fromStdString(account)));
        return;
    }
    // The entry is emptied, not erased: a missing entry would send readKeychainKey back to the
    // keychain on every lookup.
    keyCopy().items[account] = std::nullopt;
    Q_EMIT notifier().keysChanged();
}

APIKeyNotifier& APIKeyManager::notifier() {
    static APIKeyNotifier* notifier = new APIKeyNotifier;  // lives as long as the process
    return *notifier;
}

// The legacy setting is removed only after a successful save. Left behind, it could be migrated
// later and overwrite the newer key.
bool APIKeyManager::saveKey(const std::string& key, const std::string& account, UserDefaults& defaults) {
    if (!saveKeychainKey(key, account))
        return false;
    forgetLegacyKey(account, defaults);
    return true;
}

void APIKeyManager::deleteKey(const std::string& account, UserDefaults& defaults) {
    deleteKeychainKey(account);
    // Removes the old setting too, or a migration that is not yet marked done would bring the
    // deleted key back.
    forgetLegacyKey(account, defaults);
}

bool APIKeyManager::saveOpenAIKey(const std::string& key) { return saveKey(key, kOpenAIAccount, UserDefaults::standard()); }
void APIKeyManager::deleteOpenAIKey() { deleteKey(kOpenAIAccount, UserDefaults::standard()); }
bool APIKeyManager::saveTavilyKey(const std::string& key) { return saveKey(key, kTavilyAccount, UserDefaults::standard()); }
void APIKeyManager::deleteTavilyKey() { deleteKey(kTavilyAccount, UserDefaults::standard()); }

// False means the keychain in use does not keep its items beyond this run.
bool APIKeyManager::keysStoredSecurely() { return loadedKeychain()->isPersistent(); }

void APIKeyManager::migrateLegacyKeysV2() { migrateLegacyKeysV2(UserDefaults::standard()); }

void APIKeyManager::migrateKeychainServiceV3() { migrateKeychainServiceV3(UserDefaults::standard()); }

// Moves each key from the previous service name to the current one. It can be repeated: an account
// that was already moved has no old item and is skipped, and the flag ends the work for good.
void APIKeyManager::migrateKeychainServiceV3(UserDefaults& defaults) {
    auto keychain = loadedKeychain();
    if (defaults.boolValue(kMigrationV3Flag))
        return;
    bool complete = true;
    for (const char* account : {kOpenAIAccount, kTavilyAccount}) {
        const auto old = keychain->read(kServiceV2, account);
        if (!old || old->empty())
            continue;  // missing, unreadable or empty: left alone
        if (!storeMigratedKey(*old, account)) {
            // One failed account does not stop the other, but it keeps the flag unset so that a
            // later start tries again.
            complete = false;
            continue;
        }
        // Deleted only after the new item is stored, so an interruption between the two steps
        // leaves a duplicate and loses nothing.
        keychain->remove(kServiceV2, account);
    }
    // Without a keyring nothing was really stored: the next start tries again.
    if (complete && keychain->isPersistent())
        defaults.setValue(kMigrationV3Flag, true);
}

void APIKeyManager::migrateLegacyKeysV2(UserDefaults& defaults) {
    // Runs before the flag check, so one call covers both migrations even when this one is already
    // done.
    migrateKeychainServiceV3(defaults);
    auto keychain = loadedKeychain();
    if (defaults.boolValue(kMigrationV2Flag))
        return;
    bool complete = true;
    for (const auto& [name, account] : {std::pair{kLegacyOpenAIDefault, kOpenAIAccount},
                                        std::pair{kLegacyTavilyDefault, kTavilyAccount}}) {
        const auto value = defaults.string(name);
        if (!value || value->isEmpty())
            continue;
        // The setting is the only old copy, so it stays until the persistent keyring has the key.
        if (storeMigratedKey(value->toStdString(), account))
            defaults.remove(name);
        else
            complete = false;
    }
    // Older versions kept this item in two keychains; here both are the one keyring, so the
    // second delete finds nothing. Its value is never carried over.
    keychain->remove(kLegacyService, kLegacyAccount);
    keychain->remove(kLegacyService, kLegacyAccount);
    // With no old keys found, complete stays true even without a keyring, which is why persistence
    // is tested separately.
    if (complete && keychain->isPersistent())
        defaults.setValue(kMigrationV2Flag, true);
}

// Collects the keys from every source, including those that a lookup would pass over: with
// different OpenAI keys in the environment and the keyring, both are listed.
std::vector<std::string> APIKeyManager::knownSecrets() {
    std::vector<std::string> secrets;
    auto add = [&](const std::optional<std::string>& key) {
        // Skips missing and empty values, and lists a key found in two sources once.
        if (key && !key->empty() && std::find(secrets.begin(), secrets.end(), *key) == secrets.end())
            secrets.push_back(*key);
    };
    add(environmentKey("OPENAI_API_KEY"));
    add(environmentKey("TAVILY_API_KEY"));
    add(readKeychainKey(kOpenAIAccount));
    add(readKeychainKey(kTavilyAccount));
    add(managedKeyProvider().managedOpenAIKey());
    return secrets;
}

const ManagedKeyProvider& APIKeyManager::managedKeyProvider() { return *managedSlot(); }

void APIKeyManager::setManagedKeyProvider(std::shared_ptr<ManagedKeyProvider> provider) {
    // Null restores the provider that does nothing. References obtained earlier from
    // managedKeyProvider must not be used after a swap, and no keysChanged is emitted here.
    managedSlot() = provider ? std::move(provider) : std::make_shared<NoOpManagedKeyProvider>();
}

}  // namespace velumbra
