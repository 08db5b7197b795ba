// The settings window where the running application shows it: the rail's account button and
// its popover open it with the account card first, "Dark" recolours it and the main window, the
// popover signs out; the settings cards read and write their owners (the start-up switch only on
// a change, MIDI through the state's manager on a private JACK server, the key through the
// keychain the process uses).

#include "app/settings_view.h"
#include "platform/build_number.h"
#include "app/sidebar_navigation_view.h"
#include "app/window_test_support.h"
#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/chat_turn_log.h"
#include "assistant/chat/ui/chat_logging_settings_view.h"
#include "cloud/auth/ui/account_avatar_view.h"
#include "cloud/auth/ui/account_settings_section.h"
#include "cloud/auth/ui/user_profile_button.h"
#include "dmx/engine/dmx_state_storage.h"
#include "inputs/midi_manager.h"
#include "inputs/testing/jack_server.h"
#include "inputs/testing/virtual_midi_controller.h"
#include "logging/ui/error_logging_settings_view.h"
#include "logging/ui/log_settings_view.h"
#include "platform/keychain.h"
#include "platform/midi_input.h"
#include "ui/segmented_control.h"
#include "ui/switch_toggle.h"
#include "ui/themed_label.h"
#include "view_snapshot.h"

#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using namespace window_test;

// Runs the whole application and works its settings window as a user would, then reads the outcome
// from the widgets, the stores behind them and grabbed pixels. The window is reached through the
// account popover or through openFromMenu(), and both ways end at app->settingsWindow(). The
// standard defaults, the shared keychain and the shared turn logger belong to the process, so
// whatever a test changes there must be put back for the next one. SettingsKeyring repeats the key
// card's steps against a real keyring and skips itself where there is none.
QColor settingsWindowPixel(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

class SettingsWindow : public RunningWindowTest {
protected:
    // The chosen theme sits in the process-wide defaults, so without this a test that picks one
    // would hand it to the next. The key is removed, not set to a value, so that the next test
    // starts with no stored choice.
    void TearDown() override {
        UserDefaults::standard().remove(QLatin1String(Theme::kAppThemeKey));
        RunningWindowTest::TearDown();
    }
    // Walks the menu bar for the "Velumbra" menu, triggers its "Settings…" item and returns the
    // window the application then reports. When the item is not found nothing is triggered, and
    // the result is null if no settings window exists, so callers assert on it before use.
    SettingsView* openFromMenu() {
        for (QAction* top : window->menuBar()->actions()) {
            // Texts are compared exactly: a mnemonic ampersand added to the title would make the
            // search pass over the menu.
            if (top->text() != QLatin1String("Velumbra") || !top->menu())
                continue;
            for (QAction* item : top->menu()->actions())
                if (item->text() == QStringLiteral("Settings…")) {
                    EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
                    // Triggering the action does not depend on keyboard focus, so the shortcut is
                    // only compared above and never typed.
                    item->trigger();
                }
        }
        settle();
        return qobject_cast<SettingsView*>(app->settingsWindow());
    }
};

// Follows one session from the guest's account button to sign-out. The order matters: the account
// card is checked while signed in, and signing out comes last because it changes both the popover
// and the card.
TEST_F(SettingsWindow, TheAccountButtonsPopoverOpensTheSettingsAndDarkRecoloursBothWindows) {
    SidebarNavigationView* rail = drawer->rail();
    ASSERT_NE(rail, nullptr);
    auto* button = qobject_cast<UserProfileButton*>(rail->accountButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget()->objectName(), QStringLiteral("accountSlot"));
    EXPECT_TRUE(button->isVisible());
    // The launch guest has neither name nor address.
    EXPECT_EQ(button->avatar()->letter(), QStringLiteral("?"));

    button->click();
    settle();
    ASSERT_TRUE(button->isShowingPopover());
    UserProfilePopover* popover = button->popover();
    EXPECT_EQ(popover->content(), UserProfilePopover::Content::signedIn);
    EXPECT_EQ(popover->nameText(), QStringLiteral("No name set"));
    // Both sides are screen coordinates: a rail 60 wide whose left edge is at screen x 100 needs
    // the popover to start at 160 or further right, so that it does not cover the rail.
    EXPECT_GE(popover->geometry().left(), rail->mapToGlobal(QPoint(rail->width(), 0)).x());
    popover->settingsRow()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return app->settingsWindow() && app->settingsWindow()->isVisible(); }));
    EXPECT_FALSE(button->isShowingPopover());

    auto* settings = qobject_cast<SettingsView*>(app->settingsWindow());
    ASSERT_NE(settings, nullptr);
    // Its designed size where the screen has room; on a shorter screen shorter, whole on it,
    // with the content scrolling.
    const QRect area = settings->screen()->availableGeometry();
    EXPECT_EQ(settings->width(), SettingsView::kWidth);
    // The limit is 820 + 40 = 860. With 900 available the height must be exactly 820; with 768 it
    // only has to be less than 820, since the exact value depends on the screen.
    if (area.height() >= SettingsView::kHeight + SettingsView::kTitleReserve)
        EXPECT_EQ(settings->height(), SettingsView::kHeight);
    else
        EXPECT_LT(settings->height(), SettingsView::kHeight);
    // frameGeometry() includes the title bar and borders, so this catches a window whose content
    // fits while its frame runs off the screen.
    EXPECT_TRUE(area.contains(settings->frameGeometry()));
    auto* account = qobject_cast<AccountSettingsSection*>(settings->section(SettingsSectionKind::account));
    ASSERT_NE(account, nullptr);
    // The account card comes right under the title.
    auto* column = settings->scrollArea()->widget()->layout();
    // Asserted first because itemAt() returns null past the end, and the next line dereferences
    // the result. Index 0 is the title, so the account card is expected at 1.
    ASSERT_GE(column->count(), 3);
    EXPECT_EQ(column->itemAt(1)->widget(), account);
    // section() returns a plain QWidget, so the casts show that each slot holds the right view. An
    // empty slot gives null and fails as well.
    EXPECT_NE(qobject_cast<LogSettingsView*>(settings->section(SettingsSectionKind::logging)), nullptr);
    EXPECT_NE(qobject_cast<ErrorLoggingSettingsView*>(settings->section(SettingsSectionKind::errorReporting)), nullptr);
    EXPECT_NE(qobject_cast<ChatLoggingSettingsView*>(settings->section(SettingsSectionKind::chatDiagnostics)), nullptr);
    EXPECT_EQ(account->nameLabel()->text(), QStringLiteral("No name set"));

    // "Dark": both windows' backgrounds turn dark at once; "Light" back.
    SegmentedControl* theme = settings->themePicker();
    const QPoint corner(4, 4);
    // The whole main window is grabbed below, so a point on the rail has to be translated into the
    // window's coordinates first.
    const QPoint railEdge = rail->mapTo(window, QPoint(1, rail->height() / 2));
    // Emits the picker's request directly: index 2 is "Dark" and 1 is "Light". The stored value,
    // the picker's index and the pixels are then checked separately, as each could fail to follow.
    theme->segmentRequested(2);
    settle();
    // The key and value are spelled out, not taken from Theme, so renaming either fails here
    // instead of losing the users' stored choice.
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("appTheme")), QStringLiteral("dark"));
    EXPECT_EQ(theme->currentIndex(), 2);
    // Lightness runs from 0 to 255. The bounds of 40 and 200 lie far apart, so small palette
    // changes pass while a window left in the other theme fails.
    EXPECT_LT(settingsWindowPixel(*settings, corner).lightness(), 40);
    EXPECT_LT(settingsWindowPixel(*window, railEdge).lightness(), 40);
    theme->segmentRequested(1);
    settle();
    EXPECT_GT(settingsWindowPixel(*settings, corner).lightness(), 200);
    EXPECT_GT(settingsWindowPixel(*window, railEdge).lightness(), 200);
    testing::snapshotView(*settings, QStringLiteral("velumbra_settings_window"), settings->size());

    // The popover's "Sign Out" signs out.
    button->click();
    settle();
    ASSERT_TRUE(button->isShowingPopover());
    button->popover()->signOutRow()->click();
    // The session ends once presence has gone offline.
    EXPECT_TRUE(testing::waitUntil([&] { return !app->authManager().authState().isSignedIn(); }));
    // isVisibleTo(account) asks only whether the label is hidden within the card, whatever the
    // state of the window around it.
    EXPECT_TRUE(testing::waitUntil([&] { return account->notSignedInLabel()->isVisibleTo(account); }));
}

TEST_F(SettingsWindow, OpeningWritesNoStartUpSettingEachChangeDoesAndTheVersionShowsAMissingBuild) {
    UserDefaults& defaults = state().defaults();
    SettingsView* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    // The switch reads on although nothing is stored, so a missing key means on. Filling in the
    // switch must not be taken for a change and write that default.
    EXPECT_FALSE(defaults.contains(QLatin1String(DMXStateStorage::autoRestoreKey)));
    EXPECT_TRUE(settings->autoRestoreSwitch()->isOn());
    settings->autoRestoreSwitch()->click();
    EXPECT_FALSE(settings->autoRestoreSwitch()->isOn());
    EXPECT_EQ(defaults.value(QLatin1String(DMXStateStorage::autoRestoreKey)), QVariant(false));
    // Switching back on stores an explicit true; it does not return to the missing key.
    settings->autoRestoreSwitch()->click();
    EXPECT_EQ(defaults.value(QLatin1String(DMXStateStorage::autoRestoreKey)), QVariant(true));

    EXPECT_EQ(settings->versionLabel()->text(), QStringLiteral(VELUMBRA_VERSION " (") + QString::fromUtf8(kVelumbraBuild) + ")");
    EXPECT_EQ(SettingsView::versionText(QStringLiteral("2.1"), QStringLiteral("45")), QStringLiteral("2.1 (45)"));
    EXPECT_EQ(SettingsView::versionText(std::nullopt, std::nullopt), QStringLiteral("? (?)"));

    // The followed show has synced with the test's document file; only "synced" reads "Connected".
    ASSERT_TRUE(testing::waitUntil([&] { return state().syncManager().syncStatus().kind == SyncStatus::Kind::synced; }));
    settle();
    EXPECT_EQ(settings->syncStatusLabel()->text(), QStringLiteral("Connected"));
    EXPECT_EQ(settings->syncStatusLabel()->colorToken(), ColorToken::accent);
    for (SyncStatus::Kind kind : {SyncStatus::Kind::idle, SyncStatus::Kind::syncing, SyncStatus::Kind::offline,
                                  SyncStatus::Kind::error})
        EXPECT_EQ(SettingsView::syncStatusText(int(kind)), QStringLiteral("Not synced"));
    EXPECT_EQ(settings->midiDeviceCount()->text(), QStringLiteral("0"));
    EXPECT_FALSE(settings->midiSwitch()->isOn());
}

// Keys in memory (the tests' keychain): the note says so; a refusing keychain gets the failure text.
class RefusingKeychain final : public Keychain {
public:
    std::optional<std::string> read(const std::string&, const std::string&) override { return std::nullopt; }
    // Failure is reported by the return value alone, with nothing thrown, so the card's failure
    // note depends on that false being passed on.
    bool write(const std::string&, const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&, const std::string&) override { return false; }
};

// Switches the shared logger off and on again, checking switch, panel and logger at each step. The
// second click also leaves the logger enabled, which this test itself requires at its start.
TEST_F(SettingsWindow, TheChatDiagnosticsCardSwitchesTheTurnLogTheConversationsWriteThrough) {
    SettingsView* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    auto* card = qobject_cast<ChatLoggingSettingsView*>(settings->section(SettingsSectionKind::chatDiagnostics));
    ASSERT_NE(card, nullptr);
    ChatTurnLogger& logger = ChatTurnLogger::shared();
    ASSERT_TRUE(logger.isEnabled());
    EXPECT_TRUE(card->enableSwitch()->isOn());
    EXPECT_TRUE(card->detailsPanel()->isVisibleTo(card));
    // Compared with the logger's own count, not with 0, because earlier tests in the same process
    // may have logged turns.
    EXPECT_EQ(card->countText(), QString::number(logger.turnsLoggedThisSession()));

    card->enableSwitch()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !card->enableSwitch()->isOn(); }));
    EXPECT_FALSE(logger.isEnabled());
    EXPECT_FALSE(card->detailsPanel()->isVisibleTo(card));
    EXPECT_EQ(UserDefaults::standard().value(QStringLiteral("chatTurnLoggingEnabled")), QVariant(false));

    card->enableSwitch()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return card->enableSwitch()->isOn(); }));
    EXPECT_TRUE(logger.isEnabled());
    EXPECT_TRUE(card->detailsPanel()->isVisibleTo(card));
}

TEST_F(SettingsWindow, TheKeyCardShowsTheKeyInForceSavesAsTypedAndSaysWhenItCannotKeepIt) {
    const std::shared_ptr<Keychain> before = Keychain::shared();
    // Replaced before the window opens, because the note about the session-only key is already
    // expected on the first showing.
    Keychain::setShared(Keychain::inMemory());
    SettingsView* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(settings->keyNote(), QStringLiteral("No keyring is running: the key is kept for this session only."));
    // The spaces around the key are deliberate: a trim anywhere between the field and the keychain
    // would make the later comparisons fail.
    settings->keyField()->setText(QStringLiteral(" sk-typed "));
    settings->showKeyButton()->click();
    EXPECT_EQ(settings->keyField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(settings->showKeyButton()->text(), QStringLiteral("Hide"));
    EXPECT_EQ(settings->keyField()->text(), QStringLiteral(" sk-typed "));
    settings->saveKeyButton()->click();
    EXPECT_EQ(APIKeyManager::readKeychainKey("openai"), " sk-typed ");
    // Shown again: the field holds the key in force.
    settings->hide();
    // Cleared while hidden, so the text found after show() can only have been loaded again and is
    // not left over from typing.
    settings->keyField()->clear();
    settings->show();
    settle();
    EXPECT_EQ(settings->keyField()->text(), QStringLiteral(" sk-typed "));

    // Swapped while the window is open: the save must use the keychain shared at the time of the
    // click, not one remembered from opening.
    Keychain::setShared(std::make_shared<RefusingKeychain>());
    settings->saveKeyButton()->click();
    EXPECT_EQ(settings->keyNote(), QStringLiteral("The API key could not be saved."));
    testing::snapshotView(*settings, QStringLiteral("velumbra_settings_key_refused"), settings->size());
    Keychain::setShared(before);
}

// The MIDI switch starts the state's manager on a private JACK server; the count follows.
TEST_F(SettingsWindow, TheMIDISwitchStartsTheManagerAndTheDeviceCountFollows) {
    if (!testing::JackServer::installed())
        GTEST_SKIP() << "jackd is not installed";
    // The running application's MIDI client prefers ALSA; this test drives JACK.
    if (QFile::exists(QStringLiteral("/dev/snd/seq")))
        GTEST_SKIP() << "an ALSA sequencer is present";
    testing::JackServer server;
    ASSERT_TRUE(server.isRunning());
    // Declared after the server so that it is destroyed first, while the server it is connected to
    // still runs.
    testing::VirtualMIDIController controller("Settings Controller", "MPD218 Settings");
    ASSERT_TRUE(controller.isOpen());
    SettingsView* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    MIDIManager& midi = state().midiManager();
    settings->midiSwitch()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !midi.connectedDevices().empty(); }, std::chrono::seconds(10)));
    settle();
    EXPECT_TRUE(midi.isListening());
    EXPECT_TRUE(settings->midiSwitch()->isOn());
    // Compared with the manager's list and not with 1, since the server may offer further ports.
    EXPECT_EQ(settings->midiDeviceCount()->text(), QString::number(midi.connectedDevices().size()));
    settings->midiSwitch()->click();
    settle();
    EXPECT_FALSE(midi.isListening());
    EXPECT_FALSE(settings->midiSwitch()->isOn());
}

// Against a real keyring (scripts/test-keychain): "Save API Key" stores "openai", an empty field
// stores an empty key, and OPENAI_API_KEY fills the field when the window opens.
class SettingsKeyring : public SettingsWindow {
protected:
    // The skips come before anything is replaced or started, so a machine without a keyring is
    // left as it was. The system keychain is put in place before the base class starts the
    // application.
    void SetUp() override {
        if (!std::getenv("VELUMBRA_TEST_KEYRING"))
            GTEST_SKIP() << "needs scripts/test-keychain";
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            GTEST_SKIP() << "secret-tool is missing (libsecret-tools, scripts/install-deps)";
        before = Keychain::shared();
        Keychain::setShared(Keychain::system());
        SettingsWindow::SetUp();
    }
    void TearDown() override {
        // TearDown() also runs after a skip in SetUp(), and then there is no earlier keychain to
        // restore.
        if (before)
            Keychain::setShared(before);
        ::unsetenv("OPENAI_API_KEY");
        SettingsWindow::TearDown();
    }
    // Asks the keyring through a separate program, so a mistake shared by the application's own
    // reading and writing cannot hide. An entry that is missing and one holding an empty key both
    // come back empty.
    static QString lookUp() {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                                   QString::fromLatin1(APIKeyManager::kService), QStringLiteral("user"),
                                                   QStringLiteral("openai")});
        tool.waitForFinished(30000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }
    std::shared_ptr<Keychain> before;
};

TEST_F(SettingsKeyring, SaveStoresOpenAIAndTheEnvironmentsKeyShowsWhenOpened) {
    SettingsView* settings = openFromMenu();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->keyNote().isEmpty());
    settings->keyField()->setText(QStringLiteral("sk-keyring-1"));
    settings->saveKeyButton()->click();
    EXPECT_EQ(lookUp(), QStringLiteral("sk-keyring-1"));
    settings->keyField()->clear();
    settings->saveKeyButton()->click();
    EXPECT_EQ(lookUp(), QString());
    // An empty stored key counts as no key, not as a key of length zero.
    EXPECT_EQ(APIKeyManager::openAIKey(), std::nullopt);

    ::setenv("OPENAI_API_KEY", "sk-from-environment", 1);
    // The window is already open, so it is hidden and shown again to make it read the key anew,
    // now with the variable set.
    settings->hide();
    settings->show();
    settle();
    EXPECT_EQ(settings->keyField()->text(), QStringLiteral("sk-from-environment"));
}

}  // namespace
}  // namespace velumbra
