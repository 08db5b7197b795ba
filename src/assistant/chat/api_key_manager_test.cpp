/*
 * Checks the order in which API keys are looked up, the in-process copy that answers reads,
 * refused saves, the migrations of older storage and the list of known secrets. The main fixture
 * installs a counting keychain as the shared one, unsets both environment variables and offers an
 * in-memory settings store. Tests plant items straight into the keychain's inner store, call the
 * static manager, then look at that same store and at the counters. Installing a new keychain
 * object plays a fresh process. The last fixture takes saves, deletes and migrations through a
 * real keyring and looks the results up with a separate tool.
 */
#include "assistant/chat/api_key_manager.h"

#include "log_capture.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace velumbra {
namespace {

// A keyring stand-in that counts its calls, can refuse writes and says it persists.
class KeyStoreTestKeychain final : public Keychain {
public:
    // The counter moves on each call that comes through the shared keychain. Tests plant and
    // inspect values through `items` instead, so their own access does not show in the counts.
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        ++reads;
        return items.read(service, account);
    }
    // A refused write is counted too, since the counter moves before the refusal is tested. With
    // `refuseWrites` set, `items` is not touched and the previous secret stays.
    bool write(const std::string& service, const std::string& account, const std::string& secret) override {
        ++writes;
        return !refuseWrites && items.write(service, account, secret);
    }
    // Counts attempts per "service/account", even where there is nothing to remove, so a test can
    // tell how often a removal was tried and not just that the item is gone.
    bool remove(const std::string& service, const std::string& account) override {
        ++removes[service + "/" + account];
        return items.remove(service, account);
    }
    // Only the claim of persistence changes: with `persistent` false, writes still land in
    // `items`, which is how a session without a keyring is played.
    bool isPersistent() const override { return persistent; }

    InMemoryKeychain items;
    int reads = 0;
    int writes = 0;
    std::map<std::string, int> removes;
    bool refuseWrites = false;
    bool persistent = true;
};

// Sets a process variable for the life of the object. A null value unsets it, while "" leaves it
// set but empty, a difference the lookup cases rely on. The destructor unsets the variable and
// does not bring back an outer value, so after a nested use it is absent, which is the state the
// fixture's own two objects set up.
class KeyStoreEnvironment {
public:
    KeyStoreEnvironment(const char* name, const char* value) : name_(name) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~KeyStoreEnvironment() { qunsetenv(name_); }

private:
    // Held as a pointer, not a copy: the name must outlive the object, as string literals do.
    const char* name_;
};

// Answers with a fixed key unlike any planted one, so a case can tell that the lookup really
// reached the managed source.
class KeyStoreManagedKey final : public ManagedKeyProvider {
public:
    std::optional<std::string> managedOpenAIKey() const override { return "managed-key"; }
};

class APIKeyManagerTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so a built keychain is installed.
    APIKeyManagerTest() { Keychain::setShared(keychain); }
    ~APIKeyManagerTest() override {
        // The shared keychain and the provider are process-wide and would otherwise carry over
        // into the next test.
        Keychain::setShared(nullptr);
        APIKeyManager::setManagedKeyProvider(nullptr);
    }

    // Looks past the manager and its copy at what the store really holds, without raising the read
    // counter.
    std::optional<std::string> stored(const char* service, const char* account) {
        return keychain->items.read(service, account);
    }

    std::shared_ptr<KeyStoreTestKeychain> keychain = std::make_shared<KeyStoreTestKeychain>();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    KeyStoreEnvironment noOpenAI{"OPENAI_API_KEY", nullptr};
    KeyStoreEnvironment noTavily{"TAVILY_API_KEY", nullptr};
};

TEST_F(APIKeyManagerTest, SourcesResolveInTheirOrder) {
    struct Case {
        const char* name;
        const char* openAIEnv;
        const char* tavilyEnv;
        const char* storedOpenAI;
        const char* storedTavily;
        bool managed;
        std::optional<std::string> openAI;
        std::optional<std::string> tavily;
    };
    // Null means unset or not planted, "" means present but empty; both must fall through to the
    // next source. A variable that is not empty is passed on unchanged, so " sk-env " keeps its
    // spaces.
    const Case cases[] = {
        {"nothing anywhere", nullptr, nullptr, nullptr, nullptr, false, std::nullopt, std::nullopt},
        {"empty variable: the keyring", "", "", "sk-stored", "tv-stored", false, "sk-stored", "tv-stored"},
        {"variable unchanged, spaces too", " sk-env ", "tv-env", "sk-stored", "tv-stored", false, " sk-env ", "tv-env"},
        {"empty item reads as absent", nullptr, nullptr, "", "", false, std::nullopt, std::nullopt},
        {"managed source last, OpenAI only", nullptr, nullptr, nullptr, nullptr, true, "managed-key", std::nullopt},
        {"keyring before managed source", nullptr, nullptr, "sk-stored", nullptr, true, "sk-stored", std::nullopt},
        {"web-search key never answers for OpenAI", nullptr, "tv-env", nullptr, "tv-stored", false, std::nullopt,
         "tv-env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own keychain, because the manager's copy belongs to one keychain
        // object: planting into the old one would leave the earlier case's keys in the answers.
        auto fresh = std::make_shared<KeyStoreTestKeychain>();
        if (c.storedOpenAI)
            fresh->items.write(APIKeyManager::kService, "openai", c.storedOpenAI);
        if (c.storedTavily)
            fresh->items.write(APIKeyManager::kService, "tavily", c.storedTavily);
        Keychain::setShared(fresh);
        // Both objects live to the end of the loop body and unset their variables there, so no
        // case inherits them from the one before.
        KeyStoreEnvironment openAI("OPENAI_API_KEY", c.openAIEnv);
        KeyStoreEnvironment tavily("TAVILY_API_KEY", c.tavilyEnv);
        APIKeyManager::setManagedKeyProvider(c.managed ? std::make_shared<KeyStoreManagedKey>() : nullptr);
        EXPECT_EQ(APIKeyManager::openAIKey(), c.openAI);
        EXPECT_EQ(APIKeyManager::tavilyKey(), c.tavily);
        // Null and "" both give false, as the second operand looks at the first character; "
        // sk-env " starts with a space and gives true.
        EXPECT_EQ(APIKeyManager::openAIKeyFromEnvironment(), c.openAIEnv && *c.openAIEnv);
    }
}

TEST_F(APIKeyManagerTest, ReadsAnswerFromTheCopyAndWritesGoThrough) {
    // Planted before the migration, because that is when the copy is taken.
    keychain->items.write(APIKeyManager::kService, "openai", "sk-first");
    APIKeyManager::migrateLegacyKeysV2(*defaults);
    // Taken after the migration, which may read the store itself; from here on the number must not
    // move.
    const int readsAtStart = keychain->reads;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(APIKeyManager::openAIKey(), "sk-first");
    EXPECT_EQ(keychain->reads, readsAtStart);  // redraws never reach the keyring

    EXPECT_TRUE(APIKeyManager::saveOpenAIKey("sk-second"));
    EXPECT_TRUE(APIKeyManager::saveOpenAIKey("sk-third"));  // replaces: one item, the last key
    EXPECT_EQ(stored(APIKeyManager::kService, "openai"), "sk-third");
    EXPECT_EQ(APIKeyManager::openAIKey(), "sk-third");
    EXPECT_TRUE(APIKeyManager::saveTavilyKey("tv-key"));
    EXPECT_EQ(APIKeyManager::tavilyKey(), "tv-key");
    // Saving one account must leave the other's part of the copy alone.
    EXPECT_EQ(APIKeyManager::openAIKey(), "sk-third");

    APIKeyManager::deleteOpenAIKey();
    APIKeyManager::deleteOpenAIKey();  // nothing left: harmless
    EXPECT_EQ(stored(APIKeyManager::kService, "openai"), std::nullopt);
    EXPECT_EQ(APIKeyManager::openAIKey(), std::nullopt);
    {
        // After a delete the environment's key still resolves.
        KeyStoreEnvironment env("OPENAI_API_KEY", "sk-env");
        EXPECT_EQ(APIKeyManager::openAIKey(), "sk-env");
    }
    EXPECT_TRUE(APIKeyManager::saveOpenAIKey(""));  // stored as given, reads as absent
    EXPECT_EQ(stored(APIKeyManager::kService, "openai"), "");
    EXPECT_EQ(APIKeyManager::openAIKey(), std::nullopt);
    // Covers the saves and deletes as well: they change the copy in place and do not read the
    // store again to refresh it.
    EXPECT_EQ(keychain->reads, readsAtStart);
    EXPECT_EQ(APIKeyManager::tavilyKey(), "tv-key");
}

TEST_F(APIKeyManagerTest, ARefusedSaveKeepsThePreviousKeyAndLogsNoKey) {
    keychain->items.write(APIKeyManager::kService, "openai", "sk-previous");
    testing::LogCapture log;
    keychain->refuseWrites = true;
    EXPECT_FALSE(APIKeyManager::saveOpenAIKey("sk-refused-9999"));
    // The copy must not run ahead of the store: after a refusal both still answer with the earlier
    // key.
    EXPECT_EQ(APIKeyManager::openAIKey(), "sk-previous");
    EXPECT_EQ(stored(APIKeyManager::kService, "openai"), "sk-previous");
    EXPECT_EQ(log.count("com.velumbra.APIKeyManager", "refused the API key for openai"), 1);
    // The refused and the previous key both begin with "sk-", so this check covers either of them
    // in every captured entry, not just in the refusal's.
    for (const auto& entry : log.entries())
        EXPECT_FALSE(entry.message.contains(QLatin1String("sk-"))) << entry.message.toStdString();
}

TEST_F(APIKeyManagerTest, MigrationsMoveOldKeysOnceAndTheSettingsWin) {
    // The OpenAI key sits in both the old service and the settings, with different values to show
    // which one wins. Tavily's setting is empty, so its key has to come from the old service.
    keychain->items.write(APIKeyManager::kServiceV2, "openai", "sk-old-service");
    keychain->items.write(APIKeyManager::kServiceV2, "tavily", "tv-old-service");
    // This item is only to be cleared away; its value must not turn up under the new service.
    keychain->items.write(APIKeyManager::kLegacyService, APIKeyManager::kLegacyAccount, "sk-never-read");
    defaults->setValue(APIKeyManager::kLegacyOpenAIDefault, "sk-from-settings");
    defaults->setValue(APIKeyManager::kLegacyTavilyDefault, "");  // an empty value stays

    // A single call, yet both flags are expected below: the V2 migration brings the V3 one along.
    APIKeyManager::migrateLegacyKeysV2(*defaults);
    EXPECT_EQ(stored(APIKeyManager::kService, "openai"), "sk-from-settings");
    EXPECT_EQ(stored(APIKeyManager::kService, "tavily"), "tv-old-service");
    EXPECT_EQ(APIKeyManager::openAIKey(), "sk-from-settings");
    EXPECT_EQ(stored(APIKeyManager::kServiceV2, "openai"), std::nullopt);
    EXPECT_EQ(stored(APIKeyManager::kServiceV2, "tavily"), std::nullopt);
    EXPECT_EQ(stored(APIKeyManager::kLegacyService, APIKeyManager::kLegacyAccount), std::nullopt);
    // Two attempts are expected from the one call. The second finds nothing, but the counter
    // records it all the same.
    EXPECT_EQ((keychain->removes[std::string(APIKeyManager::kLegacyService) + "/api-key"]), 2);
    EXPECT_FALSE(defaults->contains(APIKeyManager::kLegacyOpenAIDefault));
    EXPECT_EQ(defaults->string(APIKeyManager::kLegacyTavilyDefault), QString());
    EXPECT_TRUE(defaults->boolValue(APIKeyManager::kMigrationV3Flag));
    EXPECT_TRUE(defaults->boolValue(APIKeyManager::kMigrationV2Flag));

    // A rerun does nothing, even with old values back in place.
    defaults->setValue(APIKeyManager::kLegacyOpenAIDefault, "sk-written-back");
    keychain->items.write(APIKeyManager::kServiceV2, "openai", "sk-old-again");
    // Planting through `items` does not count as a write, so a rise after this point could only
    // come from the migration.
    const int writes = keychain->writes;
    APIKeyManager::migrateLegacyKeysV2(*defaults);
    EXPECT_EQ(keychain->writes, writes);
    EXPECT_EQ(stored(APIKeyManager::kService, "openai"), "sk-from-settings");
    EXPECT_EQ(defaults->string(APIKeyManager::kLegacyOpenAIDefault), QStringLiteral("sk-written-back"));
}

// With no old key there is nothing left to move, so both migrations count as done, and nothing is
// written, not even an empty item.
TEST_F(APIKeyManagerTest, AFirstStartWithNothingOldSetsBothFlags) {
    APIKeyManager::migrateLegacyKeysV2(*defaults);
    EXPECT_TRUE(defaults->boolValue(APIKeyManager::kMigrationV3Flag));
    EXPECT_TRUE(defaults->boolValue(APIKeyManager::kMigrationV2Flag));
    EXPECT_EQ(keychain->writes, 0);
}

// The old copy goes only once the keyring holds the key; otherwise the next start tries again.
TEST_F(APIKeyManagerTest, OldKeysStayWhereTheKeyringDidNotStoreThem) {
    // In the first case the store claims to persist but takes no write; in the second it takes the
    // write, but only into memory. Either way the key is not stored for good, so neither the
    // setting nor the old item may go.
    struct Case {
        const char* name;
        bool refuse;
        bool persistent;
    };
    for (const Case c : {Case{"refused", true, true}, Case{"no keyring: memory only", false, false}}) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<KeyStoreTestKeychain>();
        fresh->refuseWrites = c.refuse;
        fresh->persistent = c.persistent;
        fresh->items.write(APIKeyManager::kServiceV2, "tavily", "tv-old-service");
        Keychain::setShared(fresh);
        auto settings = UserDefaults::inMemory();
        settings->setValue(APIKeyManager::kLegacyOpenAIDefault, "sk-from-settings");

        APIKeyManager::migrateLegacyKeysV2(*settings);
        EXPECT_EQ(settings->string(APIKeyManager::kLegacyOpenAIDefault), QStringLiteral("sk-from-settings"));
        // This key comes from the old service, the other from a setting, so both kinds of source
        // are shown to survive.
        EXPECT_EQ(fresh->items.read(APIKeyManager::kServiceV2, "tavily"), "tv-old-service");
        // Unset flags are what make the next start try again; a flag set here would strand the
        // keys in the old storage.
        EXPECT_FALSE(settings->boolValue(APIKeyManager::kMigrationV3Flag));
        EXPECT_FALSE(settings->boolValue(APIKeyManager::kMigrationV2Flag));
        EXPECT_EQ(APIKeyManager::keysStoredSecurely(), c.persistent);
        // In memory the key still serves this session.
        EXPECT_EQ(APIKeyManager::openAIKey(),
                  c.refuse ? std::nullopt : std::optional<std::string>("sk-from-settings"));
    }
}

// Without a keyring the old setting stays for the next start's migration; a key the operator
// clears (as Settings does, by saving it empty, or through the bridge) or replaces takes the
// setting with it, so the old key does not come back after a restart. Each change is told.
TEST_F(APIKeyManagerTest, WithoutAKeyringAClearedOrReplacedKeyDoesNotComeBackAfterARestart) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> change;
        std::optional<std::string> thisSession;
    };
    // Each change is handed the settings store, so it drops the old setting from the very store
    // that the second migration reads.
    const Case cases[] = {
        {"deleted", [](UserDefaults& s) { APIKeyManager::deleteKey(APIKeyManager::kOpenAIAccount, s); }, std::nullopt},
        {"saved empty", [](UserDefaults& s) { APIKeyManager::saveKey("", APIKeyManager::kOpenAIAccount, s); }, std::nullopt},
        {"replaced", [](UserDefaults& s) { APIKeyManager::saveKey("sk-new", APIKeyManager::kOpenAIAccount, s); }, "sk-new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call installs an empty keychain, so whatever lived in the last one is lost, as when
        // a process ends without a keyring. The settings object is kept across both calls and
        // plays the part that survives.
        const auto memoryOnly = [] {
            auto session = std::make_shared<KeyStoreTestKeychain>();
            session->persistent = false;
            Keychain::setShared(session);
        };
        memoryOnly();
        auto settings = UserDefaults::inMemory();
        settings->setValue(APIKeyManager::kLegacyOpenAIDefault, "sk-old");
        // The key is now served from memory while the setting stays and the flags remain unset, so
        // the same call further down does look at the settings again.
        APIKeyManager::migrateLegacyKeysV2(*settings);
        // Fatal, since the checks below would prove nothing if the old key had not been in play.
        ASSERT_EQ(APIKeyManager::openAIKey(), "sk-old");

        // Created after the migration, so it counts only what the change itself emits.
        QSignalSpy told(&APIKeyManager::notifier(), &APIKeyNotifier::keysChanged);
        c.change(*settings);
        EXPECT_EQ(told.count(), 1);
        EXPECT_EQ(APIKeyManager::openAIKey(), c.thisSession);
        EXPECT_FALSE(settings->string(APIKeyManager::kLegacyOpenAIDefault));

        memoryOnly();  // the next start
        APIKeyManager::migrateLegacyKeysV2(*settings);
        // The same for all three changes: "sk-old" went with the setting, and "sk-new" lived only
        // in the first keychain.
        EXPECT_EQ(APIKeyManager::openAIKey(), std::nullopt);
    }
}

TEST_F(APIKeyManagerTest, KnownSecretsAreEveryNonEmptyKey) {
    keychain->items.write(APIKeyManager::kService, "openai", "sk-stored");
    keychain->items.write(APIKeyManager::kService, "tavily", "");
    KeyStoreEnvironment env("OPENAI_API_KEY", "sk-env");
    KeyStoreEnvironment tavily("TAVILY_API_KEY", "tv-env");
    // The stored OpenAI key is listed although the environment's wins in a lookup, since a log
    // could hold either. The empty Tavily item is left out, and environment keys come before
    // stored ones.
    EXPECT_EQ(APIKeyManager::knownSecrets(), (std::vector<std::string>{"sk-env", "tv-env", "sk-stored"}));
}

// Run by scripts/test-keychain: a private session bus with an unlocked gnome-keyring-daemon.
class APIKeyManagerKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("VELUMBRA_TEST_KEYRING"))
            GTEST_SKIP() << "needs scripts/test-keychain";
        Keychain::setShared(Keychain::systemWithFallback());
    }
    void TearDown() override {
        auto system = Keychain::system();
        for (const char* account : {"openai", "tavily"}) {
            system->remove(APIKeyManager::kService, account);
            system->remove(APIKeyManager::kServiceV2, account);
        }
        system->remove(APIKeyManager::kLegacyService, APIKeyManager::kLegacyAccount);
        Keychain::setShared(nullptr);
    }

    // What another client of the keyring finds for the item.
    static std::optional<std::string> lookup(const char* service, const char* account) {
        // Runs in a separate process, so the answer comes from the keyring and cannot come from
        // the manager's copy. A tool that does not start, one still running after 20 seconds and a
        // non-zero exit all come back as none.
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("server"), QString::fromUtf8(service),
                    QStringLiteral("user"), QString::fromUtf8(account)});
        if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
            return std::nullopt;
        // Nothing is trimmed, so the output has to equal the secret exactly.
        return tool.readAllStandardOutput().toStdString();
    }

    KeyStoreEnvironment noOpenAI{"OPENAI_API_KEY", nullptr};
};

TEST_F(APIKeyManagerKeyring, SavesReplacesAndDeletesInTheKeyring) {
    EXPECT_EQ(lookup(APIKeyManager::kService, "openai"), std::nullopt);
    EXPECT_TRUE(APIKeyManager::saveOpenAIKey("sk-keyring-first"));
    EXPECT_TRUE(APIKeyManager::saveOpenAIKey("sk-keyring-second"));
    EXPECT_EQ(lookup(APIKeyManager::kService, "openai"), "sk-keyring-second");
    // Saves also succeed in a session that keeps keys in memory only; this tells the two apart.
    EXPECT_TRUE(APIKeyManager::keysStoredSecurely());
    // A new process's copy: read afresh from the keyring.
    Keychain::setShared(Keychain::systemWithFallback());
    EXPECT_EQ(APIKeyManager::openAIKey(), "sk-keyring-second");
    APIKeyManager::deleteOpenAIKey();
    EXPECT_EQ(lookup(APIKeyManager::kService, "openai"), std::nullopt);
    EXPECT_EQ(APIKeyManager::openAIKey(), std::nullopt);
}

TEST_F(APIKeyManagerKeyring, MigratesPlantedItemsAndSettings) {
    auto system = Keychain::system();
    // Fatal checks: if planting failed, the old items would be absent below without any migration
    // having moved them.
    ASSERT_TRUE(system->write(APIKeyManager::kServiceV2, "openai", "sk-old-service"));
    ASSERT_TRUE(system->write(APIKeyManager::kServiceV2, "tavily", "tv-old-service"));
    ASSERT_TRUE(system->write(APIKeyManager::kLegacyService, APIKeyManager::kLegacyAccount, "sk-legacy"));
    auto settings = UserDefaults::inMemory();
    settings->setValue(APIKeyManager::kLegacyOpenAIDefault, "sk-from-settings");

    APIKeyManager::migrateLegacyKeysV2(*settings);
    EXPECT_EQ(lookup(APIKeyManager::kService, "openai"), "sk-from-settings");
    EXPECT_EQ(lookup(APIKeyManager::kService, "tavily"), "tv-old-service");
    EXPECT_EQ(lookup(APIKeyManager::kServiceV2, "openai"), std::nullopt);
    EXPECT_EQ(lookup(APIKeyManager::kServiceV2, "tavily"), std::nullopt);
    EXPECT_EQ(lookup(APIKeyManager::kLegacyService, APIKeyManager::kLegacyAccount), std::nullopt);
    EXPECT_FALSE(settings->contains(APIKeyManager::kLegacyOpenAIDefault));
    EXPECT_TRUE(settings->boolValue(APIKeyManager::kMigrationV2Flag));

    // A rerun does nothing.
    settings->setValue(APIKeyManager::kLegacyOpenAIDefault, "sk-written-back");
    APIKeyManager::migrateLegacyKeysV2(*settings);
    EXPECT_EQ(lookup(APIKeyManager::kService, "openai"), "sk-from-settings");
}

}  // namespace
}  // namespace velumbra
