#pragma once
// Where the assistant's keys come from and where they are kept: the process environment first,
// then the keyring (`Keychain::shared()`, service "com.velumbra.app.api-keys"), then the managed
// source. All operations are static, synchronous and for the main thread; reads have no side
// effects.
//
// Reads answer from a copy of both accounts taken once per keychain (by the migrations at
// start-up), so the chat panel's redraws never wait for the keyring over D-Bus; saves and
// deletes change the copy and write through.

#include "model/managed_key_provider.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class UserDefaults;

// Tells the views that show whether a key is there (the chat's header and banner) that a key
// was saved or cleared, so they follow it at once.
class APIKeyNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void keysChanged();
};

class APIKeyManager {
public:
    static constexpr const char* kService = "com.velumbra.app.api-keys";
    static constexpr const char* kOpenAIAccount = "openai";
    static constexpr const char* kTavilyAccount = "tavily";

    APIKeyManager() = delete;

    // "OPENAI_API_KEY" when not empty (unchanged), else the keyring's "openai", else the
    // managed source.
    static std::optional<std::string> openAIKey();
    // "TAVILY_API_KEY" when not empty, else the keyring's "tavily"; never the managed source.
    static std::optional<std::string> tavilyKey();
    // Whether the process environment itself holds a non-empty "OPENAI_API_KEY".
    static bool openAIKeyFromEnvironment();

    // The account's item; none when missing, unreadable or empty.
    static std::optional<std::string> readKeychainKey(const std::string& account);
    // Replaces the account's item in one write; false when the store refused (the previous key
    // stays, and the refusal is logged without the key).
    static bool saveKeychainKey(const std::string& key, const std::string& account);
    static void deleteKeychainKey(const std::string& account);

    // The operator's saves and clears (Settings, the bridge). Each also drops the account's
    // old setting ("openai_api_key", "tavily_api_key"), which the migration would otherwise
    // bring back at the next start while no keyring holds the key.
    static bool saveOpenAIKey(const std::string& key);
    static void deleteOpenAIKey();
    static bool saveTavilyKey(const std::string& key);
    static void deleteTavilyKey();
    static bool saveKey(const std::string& key, const std::string& account, UserDefaults& defaults);
    static void deleteKey(const std::string& account, UserDefaults& defaults);

    // Emits keysChanged after every save or delete the store took.
    static APIKeyNotifier& notifier();

    // False while keys live in memory only (no keyring answered): they last this session.
    static bool keysStoredSecurely();

    // Both one-time migrations of older storage; run once at start-up, before the state. They
    // take the copy of both accounts. A legacy key is removed only once the keyring stored it;
    // otherwise its flag stays unset and the migration runs again at the next start.
    static void migrateLegacyKeysV2();
    static void migrateKeychainServiceV3();
    static void migrateLegacyKeysV2(UserDefaults& defaults);
    static void migrateKeychainServiceV3(UserDefaults& defaults);

    // Older storage, read or removed by the migrations only.
    static constexpr const char* kServiceV2 = "com.tovavelumbra.api-keys";
    static constexpr const char* kLegacyService = "com.tova-velumbra.openai";
    static constexpr const char* kLegacyAccount = "api-key";
    static inline const QString kMigrationV3Flag = QStringLiteral("keychain_migration_v3_bundleid_complete");
    static inline const QString kMigrationV2Flag = QStringLiteral("keychain_migration_v2_complete");
    static inline const QString kLegacyOpenAIDefault = QStringLiteral("openai_api_key");
    static inline const QString kLegacyTavilyDefault = QStringLiteral("tavily_api_key");

    // Every non-empty key this process knows (environment, stored, managed): what a log must
    // never hold.
    static std::vector<std::string> knownSecrets();

    static const ManagedKeyProvider& managedKeyProvider();
    static void setManagedKeyProvider(std::shared_ptr<ManagedKeyProvider> provider);
};

}  // namespace velumbra
