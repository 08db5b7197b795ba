/*
 * Checks which property lists the parser accepts and how file, settings and switches combine into
 * one configuration. The parse tests mostly feed bytes directly, while the load tests use a
 * fixture that writes real files and keeps its settings in memory. Switch overrides and the file
 * in the config folder outlive a single test, so the fixture removes them after each one. Several
 * checks read the captured log or the summary as well, because keys and secrets must not appear
 * there.
 */
#include "platform/cloud_configuration.h"

#include "platform/environment.h"
#include "platform/user_defaults.h"
#include "log_capture.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// The body is inserted as it stands, so a case can pass elements in an order or nesting that
// parse() must refuse.
QByteArray plistWith(const QByteArray& dictBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>";
}

// The smallest body parse() accepts: the two required texts and nothing else.
const QByteArray kMinimalDict = "<key>API_KEY</key><string>key-1</string><key>PROJECT_ID</key><string>proj-1</string>";

TEST(CloudConfigurationParse, ReadsTheServiceValuesAndSkipsTheRest) {
    QFile sample(testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const auto configuration = CloudConfiguration::parse(sample.readAll());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->apiKey, QStringLiteral("emulator-api-key"));
    EXPECT_EQ(configuration->projectId, QStringLiteral("demo-velumbra"));
    EXPECT_EQ(configuration->clientId, QStringLiteral("emulator-client.apps.example"));
    EXPECT_EQ(configuration->clientSecret, QStringLiteral("emulator-client-secret"));

    // Other value kinds, nested containers and unknown keys are passed over.
    const auto mixed = CloudConfiguration::parse(plistWith(
        "<key>IS_ENABLED</key><true/><key>NESTED</key><dict><key>API_KEY</key><string>inner</string></dict>"
        "<key>LIST</key><array><string>x</string></array>" + kMinimalDict + "<key>CLIENT_ID</key><integer>4</integer>"));
    ASSERT_TRUE(mixed);
    // The nested API_KEY comes earlier in the document, yet the top-level "key-1" must be the one
    // read. CLIENT_ID holds an integer, which is skipped, so it stays empty.
    EXPECT_EQ(mixed->apiKey, QStringLiteral("key-1"));
    EXPECT_EQ(mixed->projectId, QStringLiteral("proj-1"));
    EXPECT_TRUE(mixed->clientId.isEmpty());
}

TEST(CloudConfigurationParse, MalformedEmptyAndHostileFilesCountAsAbsent) {
    // Entities b to e each repeat the one before ten times, so &e; stands for 10 x 10 x 10 x 10 =
    // 10,000 copies of a. The reader's expansion limit has to stop this with an error.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
        "<plist><dict><key>API_KEY</key><string>&e;</string><key>PROJECT_ID</key><string>p</string></dict></plist>";
    // QXmlStreamReader does not load external entities, so the key must not receive the content of
    // the named file.
    const QByteArray external =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
        "<plist><dict><key>API_KEY</key><string>&x;</string><key>PROJECT_ID</key><string>p</string></dict></plist>";
    // The unclosed case drops 8 bytes, exactly "</plist>", so both required texts have been read
    // and only reading on to the end of the document finds the error. The element after the closed
    // root is caught the same way. The oversized case pads with 300 KiB against a limit of 256
    // KiB.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", ""},
        {"not XML", "API_KEY=abc"},
        {"JSON", R"({"API_KEY":"k","PROJECT_ID":"p"})"},
        {"other root", "<dict>" + kMinimalDict + "</dict>"},
        {"no dictionary", "<plist><array/></plist>"},
        {"no API key", plistWith("<key>PROJECT_ID</key><string>p</string>")},
        {"empty API key", plistWith("<key>API_KEY</key><string></string><key>PROJECT_ID</key><string>p</string>")},
        {"no project", plistWith("<key>API_KEY</key><string>k</string>")},
        {"unclosed", plistWith(kMinimalDict).chopped(8)},
        {"value without key", plistWith("<string>k</string>" + kMinimalDict)},
        {"element inside a key", plistWith("<key>API_<b/>KEY</key><string>k</string>" + kMinimalDict)},
        {"garbage after the end", plistWith(kMinimalDict) + "<plist/>"},
        {"entity expansion", laughs},
        {"external entity", external},
        {"oversized", plistWith(kMinimalDict + "<key>PAD</key><string>" + QByteArray(300 * 1024, 'x') + "</string>")},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a reason left by the previous one cannot satisfy the check.
        QString reason;
        EXPECT_FALSE(CloudConfiguration::parse(c.bytes, &reason)) << c.name;
        // Each refusal must explain itself, since load() puts the reason into its log line.
        EXPECT_FALSE(reason.isEmpty()) << c.name;
    }
}

// Gives each test its own in-memory settings and temporary folder, and undoes the global state
// afterwards. Only the two switches set in these tests are cleared; a test that overrides another
// one has to reset it as well.
class CloudConfigurationLoad : public ::testing::Test {
protected:
    void TearDown() override {
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"), std::nullopt);
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), std::nullopt);
        // Unlike `dir`, which deletes itself, this file lies in a folder the tests share. Left
        // behind, it would be found by the check that expects the embedded default.
        QFile::remove(configFolderFile());
    }
    // Spells out the place load() uses when no path switch is set, so a changed folder or file
    // name makes these tests fail.
    static QString configFolderFile() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/velumbra/GoogleService-Info.plist");
    }
    // The parent folder is created first because opening a QFile does not create it. A failed
    // ASSERT_TRUE returns from this helper only; the calling test runs on to its own checks.
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    QTemporaryDir dir;
};

TEST_F(CloudConfigurationLoad, TheSwitchComesFirstThenTheConfigFolderElseTheEmbeddedDefault) {
    testing::LogCapture log;
    const CloudConfiguration none = CloudConfiguration::load(*defaults);
    EXPECT_FALSE(none.isConfigured());
    EXPECT_EQ(none.summary(), QStringLiteral("Cloud services: embedded default (no configuration file)"));
    // Having neither a file nor a switch is an ordinary state, so it is not logged.
    EXPECT_EQ(log.messages("com.velumbra.CloudConfiguration").size(), 0);

    write(configFolderFile(), plistWith("<key>API_KEY</key><string>folder-key</string><key>PROJECT_ID</key><string>folder</string>"));
    const CloudConfiguration folder = CloudConfiguration::load(*defaults);
    EXPECT_EQ(folder.projectId, QStringLiteral("folder"));
    EXPECT_EQ(folder.sourcePath, configFolderFile());
    EXPECT_EQ(folder.identityToolkitEndpoint(), QUrl(QStringLiteral("https://identitytoolkit.googleapis.com")));
    EXPECT_EQ(folder.secureTokenEndpoint(), QUrl(QStringLiteral("https://securetoken.googleapis.com")));
    EXPECT_EQ(folder.summary(), QStringLiteral("Identity service: project folder at identitytoolkit.googleapis.com"));

    // The file in the config folder stays in place from here on, so reading "switched" proves that
    // the switch takes precedence.
    const QString switched = dir.filePath(QStringLiteral("elsewhere.plist"));
    write(switched, plistWith("<key>API_KEY</key><string>switch-key</string><key>PROJECT_ID</key><string>switched</string>"));
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"), switched);
    EXPECT_EQ(CloudConfiguration::load(*defaults).projectId, QStringLiteral("switched"));

    // A switch to a file that is not there is not quietly replaced by the folder's file.
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"), dir.filePath(QStringLiteral("missing.plist")));
    EXPECT_FALSE(CloudConfiguration::load(*defaults).isConfigured());
    // The capture covers the whole test, so a count of one also shows that the earlier loads did
    // not log this message.
    EXPECT_EQ(log.count("com.velumbra.CloudConfiguration", "does not exist; using the embedded default"), 1);
}

TEST_F(CloudConfigurationLoad, AMalformedFileGivesTheEmbeddedDefaultLoggedOnceWithoutItsContent) {
    // The closing "</plist>" is missing, so the error appears only after the key has been read.
    // The key must then reach neither the result nor the log.
    write(configFolderFile(), "<plist><dict><key>API_KEY</key><string>leaked-key</string></dict>");
    testing::LogCapture log;
    const CloudConfiguration configuration = CloudConfiguration::load(*defaults);
    EXPECT_FALSE(configuration.isConfigured());
    EXPECT_TRUE(configuration.apiKey.isEmpty());
    const QStringList lines = log.messages("com.velumbra.CloudConfiguration");
    // One line is enough because parse() only returns its reason and leaves the logging to load().
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QLatin1String("using the embedded default")));
    EXPECT_FALSE(lines[0].contains(QLatin1String("leaked-key")));
}

TEST_F(CloudConfigurationLoad, EndpointsAreSettingsAndTheEmulatorSwitchTakesBoth) {
    write(configFolderFile(), plistWith("<key>API_KEY</key><string>secret-key</string><key>PROJECT_ID</key><string>p</string>"
                                        "<key>CLIENT_SECRET</key><string>client-secret</string>"));
    defaults->setValue(QString::fromLatin1(CloudConfiguration::kIdentityToolkitEndpointKey), QStringLiteral("https://id.example.test"));
    // One good and one bad setting together show that a refused endpoint does not hold back the
    // other.
    defaults->setValue(QString::fromLatin1(CloudConfiguration::kSecureTokenEndpointKey), QStringLiteral("ftp://nope"));
    testing::LogCapture log;
    const CloudConfiguration set = CloudConfiguration::load(*defaults);
    EXPECT_EQ(set.identityToolkitEndpoint(), QUrl(QStringLiteral("https://id.example.test")));
    EXPECT_EQ(set.secureTokenEndpoint(), QUrl(QStringLiteral("https://securetoken.googleapis.com")));
    EXPECT_EQ(log.count("com.velumbra.CloudConfiguration", "cloud.secureTokenEndpoint is no http(s) address"), 1);

    // The stored identity endpoint is still set, so this also shows the switch overriding a
    // setting.
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9099"));
    const CloudConfiguration emulator = CloudConfiguration::load(*defaults);
    EXPECT_TRUE(emulator.usesEmulator());
    EXPECT_EQ(emulator.identityToolkitEndpoint(), QUrl(QStringLiteral("http://127.0.0.1:9099/identitytoolkit.googleapis.com")));
    EXPECT_EQ(emulator.secureTokenEndpoint(), QUrl(QStringLiteral("http://127.0.0.1:9099/securetoken.googleapis.com")));
    EXPECT_EQ(emulator.summary(), QStringLiteral("Identity service: project p at 127.0.0.1:9099 (Auth emulator)"));
    for (const QString& text : {emulator.summary(), set.summary()}) {
        EXPECT_FALSE(text.contains(QLatin1String("secret-key")));
        EXPECT_FALSE(text.contains(QLatin1String("client-secret")));
    }

    // Each text breaks a different rule: no port, a path after the port, user information, and no
    // host.
    for (const char* bad : {"127.0.0.1", "127.0.0.1:9099/x", "user@127.0.0.1:9", ":9099"}) {
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), QString::fromLatin1(bad));
        EXPECT_FALSE(CloudConfiguration::load(*defaults).usesEmulator()) << bad;
    }
}

}  // namespace
}  // namespace velumbra
