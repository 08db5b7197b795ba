/*
 * Checks a collaborator's row from its plain text rules up to live widgets. The first two tests
 * call the static functions for name, initials and status with fixed values. The other three build
 * real rows and feed them through `Services`, with presence from a document file, a show manager
 * whose database refuses changes, or the user cache and a local HTTP server. Results that arrive
 * later are awaited with `waitUntil`, while what must hold at once is checked before the wait.
 */
#include "cloud/shows/ui/show_settings_view.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_error.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "cloud/shows/user_cache.h"
#include "cloud/sync/presence_manager.h"
#include "platform/testing/http_test_server.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/user_defaults.h"

#include <QBuffer>
#include <QComboBox>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Sets only the email and status. A test that depends on another field, such as `role` or
// `addedAt`, must set it on the returned entry.
Collaborator collaboratorWith(std::optional<std::string> email, CollaboratorStatus status = CollaboratorStatus::accepted) {
    Collaborator c;
    c.email = std::move(email);
    c.status = status;
    return c;
}

TEST(CollaboratorRowRules, NamesAndInitialsFallBackFromProfileToEmailToIdentifier) {
    struct Case {
        std::string userId;
        std::optional<std::string> email;
        std::optional<std::string> cached;
        const char* name;
        const char* initials;
    };
    // The rows go from the weakest source to the strongest. An identifier is cut to eight
    // characters, so "abcdefghijkl" reads "Guest abcdefgh", and an empty cached name counts as
    // none, leaving the email to supply "ZE". Of a three-word name the first two words give "AL",
    // while a single word gives its first two letters, or one if it has no more. Extra blanks are
    // skipped for the initials "GH" but kept in the displayed name.
    const Case cases[] = {
        {"abcdefghijkl", std::nullopt, std::nullopt, "Guest abcdefgh", "AB"},
        {"abc", std::nullopt, std::nullopt, "Guest abc", "AB"},
        {"u1", std::string("zed@example.com"), std::nullopt, "zed@example.com", "ZE"},
        {"u1", std::string("zed@example.com"), std::string(""), "zed@example.com", "ZE"},
        {"u1", std::nullopt, std::string("ada lovelace king"), "ada lovelace king", "AL"},
        {"u1", std::nullopt, std::string("  grace   hopper "), "  grace   hopper ", "GH"},
        {"u1", std::nullopt, std::string("linus"), "linus", "LI"},
        {"u1", std::nullopt, std::string("q"), "q", "Q"},
    };
    for (const auto& c : cases) {
        const Collaborator entry = collaboratorWith(c.email);
        EXPECT_EQ(CollaboratorRow::displayName(c.userId, entry, c.cached), QString::fromUtf8(c.name)) << c.userId;
        EXPECT_EQ(CollaboratorRow::initials(c.userId, entry, c.cached), QString::fromUtf8(c.initials)) << c.name;
    }
}

TEST(CollaboratorRowRules, PendingOutranksOnlineAndOthersReadWhenTheyJoined) {
    // Online is passed as true here, so only the pending status can account for the invite text.
    // The next check differs in status alone and reads "Online".
    EXPECT_EQ(CollaboratorRow::statusText(collaboratorWith(std::nullopt, CollaboratorStatus::pending), true, 100),
              QStringLiteral("Pending invite"));
    EXPECT_EQ(CollaboratorRow::statusText(collaboratorWith(std::nullopt), true, 100), QStringLiteral("Online"));
    EXPECT_TRUE(CollaboratorRow::statusText(collaboratorWith(std::nullopt), false, 7200).startsWith(QStringLiteral("Joined ")));
}

// Presence entries written 119 s and 120 s before this computer's "now": the first is online.
TEST(CollaboratorRowPresence, OnlineEndsAtOneHundredTwentySecondsAndPendingStillShowsTheDot) {
    const QString file = testing::newDocumentFile();
    auto db = testing::openDocumentFile(file);
    // One fixed instant serves the written entries, the presence manager and the row's clock. The
    // ages are therefore exact, and the limit between 119 and 120 seconds can't shift while the
    // test runs.
    const double now = 8.0e8;
    // Stores an entry last seen `age` seconds before `now`, so 119 gives 799999881. Each entry
    // says `isOnline` true, which leaves age as the only reason for one to read as offline. A
    // failed ASSERT leaves just this lambda; the test itself goes on to the next write.
    auto write = [&](const std::string& user, double age) {
        ASSERT_FALSE(testing::setAndWait(*db, DocumentPath::fromString("shows/S/presence/" + user),
                                         Json{{"isOnline", true},
                                              {"lastSeen", Timestamp::fromSecondsSinceReferenceDate(now - age)},
                                              {"deviceName", "Desk"},
                                              {"deviceType", "desktop"}}));
    };
    write("fresh", 119);
    write("stale", 120);
    write("invited", 5);
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    PresenceManager presence(db, scheduler, [now] { return now; });
    presence.startTracking("S", "me");
    // Three entries were written above, and the fourth is the one that tracking as "me" adds.
    // Waiting for all of them keeps the rows below from being built on a partial list.
    ASSERT_TRUE(testing::waitUntil([&] { return presence.presence().size() == 4; }, std::chrono::seconds(10)));

    CollaboratorRow::Services services;
    services.presence = &presence;
    services.clock = [now] { return now; };
    struct Case {
        const char* user;
        CollaboratorStatus status;
        bool dot;
        QString text;
    };
    // An empty text stands for a status that begins with "Joined ". "nobody" has no presence entry
    // at all and must look the same as "stale", whose entry is too old. "invited" was seen 5
    // seconds ago, so its dot shows although its status stays the invite text.
    const Case cases[] = {
        {"fresh", CollaboratorStatus::accepted, true, QStringLiteral("Online")},
        {"stale", CollaboratorStatus::accepted, false, QString()},
        {"nobody", CollaboratorStatus::accepted, false, QString()},
        {"invited", CollaboratorStatus::pending, true, QStringLiteral("Pending invite")},
    };
    for (const Case& c : cases) {
        Collaborator entry = collaboratorWith(std::nullopt, c.status);
        // Three days, or 259200 seconds, before `now`. Only the "Joined " prefix is compared, so
        // the wording of the elapsed time is left open.
        entry.addedAt = now - 3 * 86400;
        CollaboratorRow row(c.user, entry, "S", false, "me", services);
        EXPECT_EQ(row.showsPresenceDot(), c.dot) << c.user;
        if (c.text.isEmpty())
            EXPECT_TRUE(row.status().startsWith(QStringLiteral("Joined "))) << c.user;
        else
            EXPECT_EQ(row.status(), c.text) << c.user;
    }
    presence.stopTracking();
}

// The owner's picker and remove button on another member's row; a refused change shows its
// text under the row, and the next action clears it.
TEST(CollaboratorRowActions, AFailedRoleChangeOrRemovalShowsItsTextUntilTheNextAction) {
    auto inner = testing::openDocumentFile(testing::newDocumentFile());
    auto db = std::make_shared<testing::SteeredDocumentDatabase>(inner);
    std::optional<DocumentDatabaseError> failure = ShowError::make(ShowErrorCase::notAuthorized);
    // Refuses each operation the wrapper asks about, so none of them reaches `inner`; transactions
    // are forwarded without asking. The error is queued on the main thread and can't arrive until
    // `waitUntil` lets events run.
    db->fail = [&](const std::string&, const std::string&) { return failure; };
    auto defaults = UserDefaults::inMemory();
    ShowManager::Options options;
    options.database = db;
    // Handed over as a raw pointer, so `defaults` has to outlive the manager. Declaring it earlier
    // ensures that, as locals are destroyed in reverse order.
    options.defaults = defaults.get();
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    options.scheduler = scheduler;
    options.auth = std::make_shared<AuthManager>(
        AuthManager::Options{std::make_shared<testing::ScriptedAuthClient>(), scheduler, {}, {}});
    options.currentUser = [] { return std::optional<User>(User{"me", "me@example.com", "Me", std::nullopt, false}); };
    ShowManager manager(std::move(options));

    CollaboratorRow::Services services;
    services.shows = &manager;
    Collaborator entry = collaboratorWith(std::string("bo@example.com"));
    entry.role = CollaboratorRole::editor;
    // The viewer is the owner and "bo" is someone other than "me", the combination in which the
    // picker and remove button are expected. The ASSERTs that follow stop the test before a null
    // control is dereferenced.
    CollaboratorRow row("bo", entry, "S", /*isOwner*/ true, "me", services);
    ASSERT_TRUE(row.isManageable());
    ASSERT_NE(row.rolePicker(), nullptr);
    ASSERT_NE(row.removeButton(), nullptr);

    row.updateRole(CollaboratorRole::viewer);
    // Both controls are locked as soon as the change starts, before its answer can arrive, so a
    // second action can't overlap the first.
    EXPECT_FALSE(row.rolePicker()->isEnabled());
    EXPECT_FALSE(row.removeButton()->isEnabled());
    ASSERT_TRUE(testing::waitUntil([&] { return !row.errorText().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(row.errorText(), QStringLiteral("Failed to update role"));
    EXPECT_TRUE(row.rolePicker()->isEnabled());
    // The picker keeps the entry's role.
    EXPECT_EQ(row.rolePicker()->currentText(), QStringLiteral("Editor"));

    // A click on a disabled button does nothing, so this step also relies on the failed role
    // change having unlocked the button. The old text must be gone right after the click;
    // otherwise the wait below would end at once on the previous error.
    row.removeButton()->click();
    EXPECT_TRUE(row.errorText().isEmpty());
    ASSERT_TRUE(testing::waitUntil([&] { return !row.errorText().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(row.errorText(), QStringLiteral("Failed to remove collaborator"));
    EXPECT_TRUE(row.removeButton()->isEnabled());
}

// The profile's photo replaces the initials when it comes over http; a file URL, another
// user's text, is never read.
TEST(CollaboratorRowPhoto, AnHttpPhotoReplacesTheInitialsAndAFileURLIsNeverRead) {
    testing::HttpTestServer server;
    ASSERT_TRUE(server.listening());
    // A real PNG is encoded in memory, so the row has to fetch and decode it before `showsPhoto()`
    // can turn true.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.reply(200, png, "image/png");
    // The cache is shared by the whole process and these entries stay in it after the test. The
    // identifiers are used by no other test here, so rows elsewhere in this file don't pick up
    // these profiles.
    UserCache::shared().cacheUser("photo-web", std::string("pia@example.com"), std::string("Pia"),
                                  (server.baseUrl() + QStringLiteral("/pia.png")).toStdString());
    UserCache::shared().cacheUser("photo-file", std::string("fil@example.com"), std::string("Fil"),
                                  std::string("file:///etc/hostname"));
    CollaboratorRow::Services services;
    services.users = &UserCache::shared();
    CollaboratorRow web("photo-web", collaboratorWith(std::nullopt), "S", false, "me", services);
    // Built before the wait for the web photo, so this row has at least as long to show a picture
    // as that fetch takes.
    CollaboratorRow local("photo-file", collaboratorWith(std::nullopt), "S", false, "me", services);
    ASSERT_TRUE(testing::waitUntil([&] { return web.showsPhoto(); }, std::chrono::seconds(10)));
    EXPECT_EQ(web.nameText(), QStringLiteral("Pia"));
    // Something that must not happen can't be waited for, so the condition is never true and
    // events simply run for 200 ms. The result is ignored because running out of time is the
    // expected end.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(local.showsPhoto());
    // The one request is the web row's photo: it was fetched once, and the other row asked the
    // server for nothing.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace velumbra
