#pragma once
// Where the assistant's keys come from and where they are kept: the process environment first,
// then the keyring (`Keychain::shared()`, service "com.velumbra.app.api-keys"), then the managed
// source. All operations are static and synchronous; reads have no side effects.

#include "model/managed_key_provider.h"

#include <memory>
#include <optional>
#include <string>

namespace velumbra {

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

    static bool saveOpenAIKey(const std::string& key) { return saveKeychainKey(key, kOpenAIAccount); }
    static void deleteOpenAIKey() { deleteKeychainKey(kOpenAIAccount); }
    static bool saveTavilyKey(const std::string& key) { return saveKeychainKey(key, kTavilyAccount); }
    static void deleteTavilyKey() { deleteKeychainKey(kTavilyAccount); }

    // False while keys live in memory only (no keyring answered): they last this session.
    static bool keysStoredSecurely();

    // Both one-time migrations of older storage; run once at start-up, before the state.
    static void migrateLegacyKeysV2();
    static void migrateKeychainServiceV3();

    static const ManagedKeyProvider& managedKeyProvider();
    static void setManagedKeyProvider(std::shared_ptr<ManagedKeyProvider> provider);
};

}  // namespace velumbra
