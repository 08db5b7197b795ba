// Entry point of every test executable: a private home folder, the offscreen platform
// and a QApplication, so that no test touches the user's real folders or settings.

#include "stage/visualization/ui/stage_page_scheme.h"
#include "test_environment.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string makePrivateHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velumbra-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    for (const char* sub : {"config", "data", "cache", "runtime"})
        std::filesystem::create_directories(std::filesystem::path(pattern) / sub);
    std::filesystem::permissions(std::filesystem::path(pattern) / "runtime",
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto code = velumbra::testing::LockHeldElsewhere::runIfAsked(argc, argv))
        return *code;
    const std::string home = makePrivateHome();
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("VELUMBRA_HEADLESS");
    unsetenv("VELUMBRA_TEST_INSTANCE");
    // No session bus, so no test reaches the user's keyring; the keyring test provides its own.
    if (!getenv("VELUMBRA_TEST_KEYRING"))
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Tests run as root here, where the web engine's sandbox cannot start.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // The 3D stage page's URL scheme must be known before the application object exists.
    velumbra::registerStagePageScheme();

    QApplication app(argc, argv);
    QApplication::setOrganizationName("velumbra-tests");
    QApplication::setApplicationName("velumbra-tests");

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    if (!getenv("VELUMBRA_KEEP_TEST_HOME")) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    return result;
}
