/*
 * Tests the show list and its parts: sort, count and invite-code rules, show rows, invitation
 * rows, the join sheet and the quick start. The rule tests call plain functions; the others build
 * real widgets. ListRig supplies a ShowManager on a document file and a second connection to that
 * file which writes as another device, so changes reach the view through the manager. The usual
 * order is signIn(), listen(), then waitUntil() for whatever arrives later. Setting hold or fail
 * on the steered database freezes or breaks chosen operations, which makes loading and error
 * states observable.
 */
#include "cloud/shows/ui/join_show_sheet.h"
#include "cloud/shows/ui/show_invite_row.h"
#include "cloud/shows/ui/show_list_rules.h"
#include "cloud/shows/ui/show_list_view.h"
#include "cloud/shows/ui/show_row_view.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_error.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "cloud/shows/user_cache.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/user_defaults.h"
#include "ui/wording.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::setAndWait;
using testing::waitUntil;

// Counted from 2001, while seedShow() takes seconds since 1970; the two differ by 978307200. A
// seeded 1.7e9 is therefore 721692800 on this scale, which lies before listNow.
constexpr double listNow = 800000000;  // seconds since 2001

FirestoreShow listShow(const std::string& id, const std::string& name, std::optional<double> updatedAt,
                       double createdAt = 0) {
    FirestoreShow show;
    show.id = id;
    show.name = name;
    show.createdAt = createdAt;
    show.updatedAt = updatedAt;
    return show;
}

// Every show passed in needs an id, since the optional is dereferenced; listShow() sets one.
std::vector<std::string> idsOf(const std::vector<FirestoreShow>& shows) {
    std::vector<std::string> ids;
    for (const auto& show : shows)
        ids.push_back(*show.id);
    return ids;
}

TEST(ShowListRules, SortsAreStableWithShowsWithoutEditsLast) {
    const std::vector<FirestoreShow> shows{
        listShow("a", "beta", std::nullopt, 5), listShow("b", "alpha", 10, 1), listShow("c", "Alpha", 30, 9),
        listShow("d", "gamma", 10, 3),          listShow("e", "delta", std::nullopt, 2)};
    using Order = ShowSortOrder;
    // Newest edit first: c (30), then b and d (both 10) in their input order, then a and e, which
    // have no edit time and keep their input order too.
    EXPECT_EQ(idsOf(showlist::sortedShows(shows, Order::lastEdited)), (std::vector<std::string>{"c", "b", "d", "a", "e"}));
    // Newest creation first, by 9, 5, 3, 2, 1; a missing edit time plays no part here.
    EXPECT_EQ(idsOf(showlist::sortedShows(shows, Order::created)), (std::vector<std::string>{"c", "a", "d", "e", "b"}));
    // Case is ignored, so "alpha" and "Alpha" tie and b stays ahead of c as in the input. A
    // case-sensitive comparison would put c first.
    EXPECT_EQ(idsOf(showlist::sortedShows(shows, Order::name)), (std::vector<std::string>{"b", "c", "a", "e", "d"}));

    // Each order must survive the trip to its raw value and back. The plain word "name" is no raw
    // value and gives nullopt rather than a default order.
    for (Order order : showlist::allSortOrders())
        EXPECT_EQ(showlist::sortOrderNamed(showlist::rawValue(order)), order);
    EXPECT_EQ(showlist::sortOrderNamed(QStringLiteral("name")), std::nullopt);

    const std::pair<std::size_t, const char*> counts[] = {{0, "0 shows"}, {1, "1 show"}, {5, "5 shows"}};
    for (const auto& [count, text] : counts)
        EXPECT_EQ(showlist::showCountText(count), QString::fromUtf8(text));
    EXPECT_EQ(showlist::memberCountText(1), QStringLiteral("1 member"));
    EXPECT_EQ(showlist::memberCountText(0), QStringLiteral("0 members"));
}

TEST(ShowListRules, InviteCodesKeepUpperCaseLettersAndDigits) {
    // Letters outside ASCII are kept and put in upper case where they have one, so ä becomes Ä
    // while the Chinese character stays as it is. Separators, white space and the emoji fall away,
    // and 500 hyphens leave an empty code. The 500 letters show that the length is not limited
    // here.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("abc-123"), QStringLiteral("ABC123")},
        {QStringLiteral("   "), QString()},
        {QStringLiteral(" ab c\t12\n3 "), QStringLiteral("ABC123")},
        {QStringLiteral("x.y/z_1!"), QStringLiteral("XYZ1")},
        {QStringLiteral("äbç\u0436\u4E2D"), QStringLiteral("ÄBÇ\u0416\u4E2D")},
        {QStringLiteral("A\U0001F600B"), QStringLiteral("AB")},
        {QString(500, QLatin1Char('-')), QString()},
        {QString(500, QLatin1Char('q')), QString(500, QLatin1Char('Q'))},
    };
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(showlist::normalizedInviteCode(typed), kept) << typed.toStdString();
}

// A show manager on a document file, signed in as `u1` through the auth manager; `other` is a
// second connection that seeds documents as another device would.
struct ListRig {
    // Initialised in this order and destroyed in reverse: both connections need the file name, db
    // wraps own, and auth takes the client and the scheduler.
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> own = testing::openDocumentFile(file);
    std::shared_ptr<EmbeddedDocumentDatabase> other = testing::openDocumentFile(file);
    // The manager works through this wrapper, so hold and fail act on its operations; seeding
    // through other goes past them.
    std::shared_ptr<testing::SteeredDocumentDatabase> db = std::make_shared<testing::SteeredDocumentDatabase>(own);
    // The manager receives a raw pointer to these defaults, so they are declared before it and
    // outlive it.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<testing::ScriptedAuthClient> client = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>(AuthManager::Options{
        client, scheduler, [](const QString&) {}, [](const AuthError&, const char*, std::source_location) {}});
    UserCache users{other};
    std::unique_ptr<ShowManager> manager;
    int quickStarts = 0;

    ListRig() {
        ShowManager::Options options;
        options.database = db;
        options.defaults = defaults.get();
        options.auth = auth;
        options.scheduler = scheduler;
        options.currentUser = [] { return User{"u1", "ada@example.com", "Ada", std::nullopt, false}; };
        manager = std::make_unique<ShowManager>(std::move(options));
    }
    // A guest "u1" whom the auth manager restores; the manager then lists u1's shows.
    void signIn() {
        // The user has to be in place before configure(), which restores it. That finishes later,
        // hence the wait. A failed ASSERT leaves this helper, not the test that called it.
        client->user = AuthUser{"u1", true};
        auth->configure();
        ASSERT_TRUE(waitUntil([&] { return auth->currentUserId().has_value(); }, std::chrono::seconds(10)));
    }
    // Call after signIn(). Until the first load completes, an empty list may just mean that
    // nothing has been read yet.
    void listen() { ASSERT_TRUE(waitUntil([&] { return manager->initialLoadCompleted(); }, std::chrono::seconds(10))); }
    // Entries are "role" or "role/pending"; a pending entry was invited by u2.
    void seedShow(const std::string& id, const std::string& name, std::map<std::string, std::string> entries,
                  double updatedAt = 1.7e9) {
        Json collaborators = Json::object();
        for (const auto& [user, entry] : entries) {
            // The slash decides the status: "editor/pending" splits at index 6 into the role
            // "editor" and pending, while "owner" has no slash, so substr(0, npos) takes the whole
            // text and the entry is accepted.
            const auto slash = entry.find('/');
            Json value{{"role", entry.substr(0, slash)},
                       {"status", slash == std::string::npos ? "accepted" : "pending"},
                       {"addedAt", Timestamp::fromSecondsSince1970(1.7e9)}};
            if (slash != std::string::npos)
                value["invitedBy"] = "u2";
            collaborators[user] = value;
        }
        // Written through the second connection, so seeding works even while hold or fail is set
        // on db. ownerId is u2 for each seeded show, even where the entries name u1 as owner. A
        // returned value is an error, hence ASSERT_FALSE.
        ASSERT_FALSE(setAndWait(*other, DocumentPath::fromString("shows/" + id),
                                Json{{"name", name},
                                     {"ownerId", "u2"},
                                     {"collaborators", collaborators},
                                     {"schemaVersion", 2},
                                     {"createdAt", Timestamp::fromSecondsSince1970(1.6e9)},
                                     {"updatedAt", Timestamp::fromSecondsSince1970(updatedAt)}}));
    }
    // auth and createNewShow stay empty, so the view falls back on the manager for both. The
    // quickStart callback keeps a pointer to this rig, so the rig must outlive the view; the tests
    // declare it first.
    std::unique_ptr<ShowListView> list() {
        ShowListView::Options options;
        options.manager = manager.get();
        options.users = &users;
        options.quickStart = [this] { ++quickStarts; };
        options.clock = [] { return listNow; };
        auto view = std::make_unique<ShowListView>(std::move(options));
        view->resize(640, 520);
        view->show();
        return view;
    }
};

class ShowListViewTest : public ViewTest {};

// Walks one view through its states; later steps build on the shows and the sort order left by
// earlier ones. Before anyone signs in nothing is loading, so the welcome shows.
TEST_F(ShowListViewTest, LoadingWelcomeAndListFollowTheManager) {
    ListRig rig;
    auto view = rig.list();
    EXPECT_EQ(view->content(), ShowListView::Content::welcome);
    // The first load: whenever the manager is loading with nothing listed, the progress line.
    std::vector<ShowListView::Content> whileLoading;
    // Qt runs directly connected slots in the order of connection. The view was built earlier, so
    // whatever it connected in its constructor has run by the time content() is read here.
    QObject::connect(rig.manager.get(), &ShowManager::isLoadingChanged, view.get(), [&] {
        if (rig.manager->isLoading())
            whileLoading.push_back(view->content());
    });
    rig.signIn();
    rig.listen();
    // Guards front() below against an empty vector and proves that loading was seen at all; a
    // check after listen() would come too late for this short state.
    ASSERT_FALSE(whileLoading.empty());
    EXPECT_EQ(whileLoading.front(), ShowListView::Content::loading);
    EXPECT_EQ(view->content(), ShowListView::Content::welcome);
    testing::snapshotView(*view, QStringLiteral("show-list-welcome"));

    // Loading again (a role change waiting for its read) with nothing listed.
    rig.db->hold = [](const std::string& path) { return path == "shows/X"; };
    // X was not seeded; what matters is that the role change has to read shows/X, and while hold
    // keeps that read back the manager stays loading.
    rig.manager->updateCollaboratorRole("X", "u3", CollaboratorRole::viewer);
    ASSERT_TRUE(rig.manager->isLoading());
    EXPECT_EQ(view->content(), ShowListView::Content::loading);
    testing::snapshotView(*view, QStringLiteral("show-list-loading"));
    // Clearing hold lets new operations pass, and releaseHeld() then lets go of those already
    // waiting. In the other order a following read could be held again.
    rig.db->hold = nullptr;
    rig.db->releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !rig.manager->isLoading(); }));
    EXPECT_EQ(view->content(), ShowListView::Content::welcome);

    // Only an invitation: the list with its section, no show rows, "0 shows".
    rig.seedShow("P", "Pending Gala", {{"u2", "owner"}, {"u1", "editor/pending"}});
    // The manager's shows() includes the pending show, while the view's count and rows leave it
    // out until u1 accepts.
    ASSERT_TRUE(waitUntil([&] { return !rig.manager->shows().empty(); }));
    EXPECT_EQ(view->content(), ShowListView::Content::list);
    EXPECT_EQ(view->countText(), QStringLiteral("0 shows"));
    EXPECT_TRUE(view->rows().empty());
    ASSERT_EQ(view->inviteRows().size(), 1u);
    EXPECT_TRUE(view->pendingHeading()->isVisibleTo(view.get()));

    rig.seedShow("A", "Aurora", {{"u2", "owner"}, {"u1", "viewer"}}, 1.70e9);
    rig.seedShow("B", "Borealis", {{"u1", "owner"}}, 1.71e9);
    ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 2; }));
    EXPECT_EQ(view->countText(), QStringLiteral("2 shows"));
    // Borealis leads under the initial lastEdited order, as 1.71e9 is later than 1.70e9.
    // setSortOrder() reorders the rows before it returns, so the next check needs no wait.
    EXPECT_EQ(view->rows()[0]->show().name, "Borealis");
    view->setSortOrder(ShowSortOrder::name);
    EXPECT_EQ(view->rows()[0]->show().name, "Aurora");
    int checked = 0;
    for (QAction* action : view->sortMenu()->actions())
        checked += action->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(view->sortMenu()->actions()[2]->isChecked());

    // A click on a row makes its show current and marks it.
    QTest::mouseClick(view->rows()[1], Qt::LeftButton);
    // Sorted by name, row 1 is Borealis, whose id is B.
    ASSERT_TRUE(rig.manager->currentShow());
    EXPECT_EQ(rig.manager->currentShow()->id, std::optional<std::string>("B"));
    EXPECT_TRUE(view->rows()[1]->isSelected());
    EXPECT_FALSE(view->rows()[0]->isSelected());
    testing::snapshotView(*view, QStringLiteral("show-list-with-invitation"));

    // Shows listed while the manager is loading again: still the list.
    rig.db->hold = [](const std::string& path) { return path == "shows/B"; };
    // The same kind of held read as before, but with shows listed: the rows win over the progress
    // line, so a change in progress does not blank the list.
    rig.manager->updateCollaboratorRole("B", "u3", CollaboratorRole::viewer);
    ASSERT_TRUE(rig.manager->isLoading());
    EXPECT_EQ(view->content(), ShowListView::Content::list);
    rig.db->hold = nullptr;
    rig.db->releaseHeld();
}

// Builds rows directly, without a manager or database, so user, selection and present time are
// plain arguments.
TEST_F(ShowListViewTest, RowsShowRoleMembersDatesAndTheirFills) {
    FirestoreShow show = listShow("S", "Gala", std::nullopt, 100);
    show.collaborators["u1"] = Collaborator{CollaboratorRole::editor, CollaboratorStatus::pending, 0, "u2", std::nullopt};
    show.collaborators["u2"] = Collaborator{CollaboratorRole::owner, CollaboratorStatus::accepted, 0, {}, {}};
    struct Case {
        std::optional<std::string> user;
        std::optional<QString> badge;
    };
    // The badge follows the given user's role, even while that entry is pending (u1). Without a
    // user, or for u9 who has no entry, there is no badge. The member count takes both entries,
    // pending or not.
    for (const Case& c : {Case{"u1", QStringLiteral("Editor")}, Case{"u2", QStringLiteral("Owner")},
                          Case{std::nullopt, std::nullopt}, Case{"u9", std::nullopt}}) {
        ShowRowView row(show, false, {}, c.user, listNow);
        EXPECT_EQ(row.roleBadge() ? std::optional(row.roleBadge()->text()) : std::nullopt, c.badge);
        EXPECT_EQ(row.memberText(), QStringLiteral("2 members"));
    }
    const std::pair<CollaboratorRole, ColorToken> badgeColors[] = {{CollaboratorRole::owner, ColorToken::accent},
                                                                   {CollaboratorRole::editor, ColorToken::success},
                                                                   {CollaboratorRole::viewer, ColorToken::textSecondary}};
    for (const auto& [role, color] : badgeColors)
        EXPECT_EQ(RoleBadge(role).textColor(), themeColor(color));

    // Without updatedAt the phrase is that of the present moment.
    ShowRowView plain(show, false, {}, "u2", listNow);
    EXPECT_EQ(plain.editedText(),
              QStringLiteral("Edited ") + showlist::ShowDateFormatters::shared().relativePhrase(listNow, listNow));
    // A show just made, or dated ahead by a skewed clock, reads as the present, never "in 31 yr.".
    for (const double ahead : {0.0, 0.4, 31 * 365 * 86400.0}) {
        FirestoreShow fresh = show;
        fresh.updatedAt = listNow + ahead;
        EXPECT_EQ(ShowRowView(fresh, false, {}, "u2", listNow).editedText(),
                  QStringLiteral("Edited ") + relativeTimePhrase(listNow, listNow))
            << ahead;
    }
    EXPECT_EQ(relativeTimePhrase(listNow, listNow, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("just now"));
    EXPECT_EQ(plain.createdText(), QStringLiteral("Created ") + showlist::ShowDateFormatters::shared().mediumDate(100));
    EXPECT_EQ(plain.fillColor(), themeColor(ColorToken::surfaceSecondary));
    // Sent straight to the widget, so the hover does not depend on the real pointer. sendEvent()
    // returns after the event is handled, so the fill can be checked at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&plain, &enter);
    EXPECT_EQ(plain.fillColor(), themeColor(ColorToken::surfaceTertiary));
    EXPECT_EQ(plain.borderColor(), themeColor(ColorToken::border));
    EXPECT_FALSE(plain.showsCheckmark());

    int selections = 0;
    // Selection beats hover: after the same enter event the fill is the accent tint, not the hover
    // colour. A click on a row already selected still runs the callback.
    ShowRowView selected(show, true, [&] { ++selections; }, "u2", listNow);
    selected.resize(400, 70);
    QApplication::sendEvent(&selected, &enter);
    EXPECT_EQ(selected.fillColor(), themeColor(ColorToken::accent, 0.1));
    EXPECT_EQ(selected.borderColor(), themeColor(ColorToken::accent, 0.5));
    EXPECT_TRUE(selected.showsCheckmark());
    QTest::mouseClick(&selected, Qt::LeftButton);
    EXPECT_EQ(selections, 1);

    show.collaborators.clear();
    EXPECT_EQ(ShowRowView(show, false, {}, "u1", listNow).memberText(), QStringLiteral("0 members"));
    show.collaborators["u1"] = Collaborator{};
    EXPECT_EQ(ShowRowView(show, false, {}, "u1", listNow).memberText(), QStringLiteral("1 member"));

    // An hour ago reads as a past phrase, not the present one.
    show.updatedAt = listNow - 3600;
    EXPECT_NE(ShowRowView(show, false, {}, "u1", listNow).editedText(), plain.editedText());
}

TEST_F(ShowListViewTest, AnInvitationRowNamesItsInviterOnceCachedAndKeepsAFailure) {
    ListRig rig;
    rig.signIn();
    // The record has an e-mail but no name, so the row falls back on the part before the @,
    // "bo.lind".
    ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString("users/u2"),
                            Json{{"email", "bo.lind@example.com"},
                                 {"createdAt", Timestamp::fromSecondsSince1970(1.6e9)},
                                 {"lastLoginAt", Timestamp::fromSecondsSince1970(1.6e9)},
                                 {"preferences", {{"autoConnect", true}}}}));
    rig.seedShow("P", "Pending Gala", {{"u2", "owner"}, {"u1", "editor/pending"}});
    rig.listen();
    ASSERT_TRUE(waitUntil([&] { return rig.manager->pendingInvitations("u1").size() == 1; }, std::chrono::seconds(10)));

    // Nothing has loaded u2 into the cache yet, so the inviter line starts empty and fills in
    // after the row is shown, without the row being made anew.
    ShowInviteRow row(rig.manager->pendingInvitations("u1").front(), *rig.manager, rig.users, "u1");
    ASSERT_NE(row.roleBadge(), nullptr);
    EXPECT_EQ(row.roleBadge()->text(), QStringLiteral("Editor"));
    EXPECT_EQ(row.invitedByText(), QString());
    row.show();
    ASSERT_TRUE(waitUntil([&] { return !row.invitedByText().isEmpty(); }));
    EXPECT_EQ(row.invitedByText(), QStringLiteral("Invited by bo.lind"));

    // Fails updates alone, so accepting breaks while reads go on as usual.
    rig.db->fail = [](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        if (operation == "update")
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "The network went away.");
        return std::nullopt;
    };
    row.acceptButton()->click();
    // The running state is set within the click, before an answer arrives, and both buttons are
    // locked so that accept and decline cannot overlap.
    EXPECT_TRUE(row.isAccepting());
    EXPECT_FALSE(row.acceptButton()->isEnabled());
    EXPECT_FALSE(row.declineButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !row.isAccepting(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(row.errorMessage());
    EXPECT_FALSE(row.errorMessage()->isEmpty());
    EXPECT_TRUE(row.acceptButton()->isEnabled());

    // The next press clears the message first; a decline that works leaves no message.
    rig.db->fail = nullptr;
    row.declineButton()->click();
    EXPECT_FALSE(row.errorMessage());
    ASSERT_TRUE(waitUntil([&] { return !row.isDeclining(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(row.errorMessage());
    EXPECT_TRUE(waitUntil([&] { return rig.manager->shows().empty(); }, std::chrono::seconds(10)));

    // An entry without an inviter shows no line and starts no fetch.
    FirestoreShow uninvited = listShow("Q", "Quiet", std::nullopt);
    uninvited.collaborators["u1"] = Collaborator{CollaboratorRole::viewer, CollaboratorStatus::pending, 0, {}, {}};
    // A new cache without earlier fetches, so an empty pendingFetches() speaks for this row alone.
    UserCache empty(rig.other);
    ShowInviteRow quiet(uninvited, *rig.manager, empty, "u1");
    quiet.show();
    EXPECT_TRUE(empty.pendingFetches().empty());
    EXPECT_EQ(quiet.invitedByText(), QString());
}

TEST_F(ShowListViewTest, TheJoinSheetNormalisesJoinsAndKeepsAFailure) {
    ListRig rig;
    rig.signIn();
    rig.seedShow("S", "Gala", {{"u2", "owner"}});
    // u1 has no entry in S, so it takes this invitation to make the show current. The expiry of
    // 4.0e9 lies far ahead.
    ASSERT_FALSE(setAndWait(*rig.other, DocumentPath::fromString("invitations/JOIN42"),
                            Json{{"showId", "S"},
                                 {"showName", "Gala"},
                                 {"createdBy", "u2"},
                                 {"role", "editor"},
                                 {"expiresAt", Timestamp::fromSecondsSince1970(4.0e9)}}));
    rig.listen();

    int dismissed = 0;
    JoinShowSheet sheet(*rig.manager, rig.auth, std::nullopt, [&] { ++dismissed; });
    sheet.show();
    EXPECT_TRUE(sheet.inviteCode().isEmpty());
    EXPECT_FALSE(sheet.joinButton()->isEnabled());
    // The field cleans the text as it is typed: "joi-n4" becomes JOIN4, which at five characters
    // is too short to join. Adding "2 7" makes JOIN427 and enables the button.
    QTest::keyClicks(sheet.codeField(), QStringLiteral("joi-n4"));
    EXPECT_EQ(sheet.inviteCode(), QStringLiteral("JOIN4"));
    EXPECT_FALSE(sheet.joinButton()->isEnabled());
    QTest::keyClicks(sheet.codeField(), QStringLiteral("2 7"));
    EXPECT_EQ(sheet.inviteCode(), QStringLiteral("JOIN427"));
    EXPECT_TRUE(sheet.joinButton()->isEnabled());
    // Return in the code field neither joins nor closes the sheet; joining takes the button.
    QTest::keyClick(sheet.codeField(), Qt::Key_Return);
    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(sheet.isJoining());

    // Seven characters are sent, and not found: code and message stay.
    sheet.joinButton()->click();
    EXPECT_TRUE(sheet.isJoining());
    EXPECT_FALSE(sheet.joinButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !sheet.isJoining(); }, std::chrono::seconds(10)));
    EXPECT_EQ(sheet.errorMessage(), QString::fromStdString(ShowError::message(ShowErrorCase::invitationNotFound)));
    EXPECT_EQ(sheet.inviteCode(), QStringLiteral("JOIN427"));
    // Removes the 7 and leaves JOIN42, the code of the seeded invitation, so the next join can
    // succeed.
    QTest::keyClick(sheet.codeField(), Qt::Key_Backspace);
    EXPECT_TRUE(sheet.errorMessage()) << "editing keeps the message until the next join";
    testing::snapshotView(sheet, QStringLiteral("join-show-sheet"));

    // Cancelled while running: the joined show still becomes current.
    sheet.joinButton()->click();
    // Cancel runs the dismiss callback at once and does not stop the join, which goes on in the
    // manager.
    sheet.cancelButton()->click();
    EXPECT_EQ(dismissed, 1);
    ASSERT_TRUE(waitUntil([&] { return rig.manager->currentShow().has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(rig.manager->currentShow()->id, std::optional<std::string>("S"));

    // An initial code in lower case is in upper case at once, ready to join.
    JoinShowSheet linked(*rig.manager, rig.auth, QStringLiteral("abc234"), {});
    // An initial code gets the same clean-up as typed text, and its six characters are enough to
    // enable the button.
    EXPECT_EQ(linked.inviteCode(), QStringLiteral("ABC234"));
    EXPECT_TRUE(linked.joinButton()->isEnabled());
}

TEST_F(ShowListViewTest, TheQuickStartCreatesSelectsAndFillsOrShowsItsFailure) {
    ListRig rig;
    auto view = rig.list();
    // Nobody signed in: nothing starts.
    view->getStartedButton()->click();
    EXPECT_FALSE(view->isStartingQuickShow());

    rig.signIn();
    rig.listen();
    // Creating a show is an "add", so this breaks the quick start and leaves reads alone.
    rig.db->fail = [](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        if (operation == "add")
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "Not allowed here.");
        return std::nullopt;
    };
    view->getStartedButton()->click();
    EXPECT_TRUE(view->isStartingQuickShow());
    // While the start runs, the welcome page's buttons are locked but the header's New Show stays
    // usable.
    EXPECT_FALSE(view->getStartedButton()->isEnabled());
    EXPECT_FALSE(view->welcomeNewButton()->isEnabled());
    EXPECT_TRUE(view->headerNewButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !view->isStartingQuickShow(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(view->quickStartError());
    EXPECT_EQ(rig.quickStarts, 0);
    // Under the button, as wide as the page's column allows, every line of it shown.
    QApplication::processEvents();
    QLabel* error = view->quickStartErrorLabel();
    ASSERT_TRUE(error->isVisible());
    // Two bounds against clipped text: the width holds this sentence on one line, and the height
    // is at least what wrapping needs at that width.
    EXPECT_GE(error->width(), error->fontMetrics().horizontalAdvance(QStringLiteral("Not allowed here.")));
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));
    EXPECT_FALSE(rig.manager->currentShow());

    rig.db->fail = nullptr;
    view->getStartedButton()->click();
    // The press clears the old error before the new attempt has an outcome.
    EXPECT_FALSE(view->quickStartError());
    ASSERT_TRUE(waitUntil([&] { return !view->isStartingQuickShow(); }, std::chrono::seconds(10)));
    // On a later turn than the selection, once the window has switched to the new show.
    EXPECT_TRUE(waitUntil([&] { return rig.quickStarts == 1; }));
    ASSERT_TRUE(rig.manager->currentShow());
    // nameIsAuto may be empty, which counts as false here, so the quick start has to set it.
    EXPECT_TRUE(rig.manager->currentShow()->nameIsAuto.value_or(false));
    EXPECT_TRUE(waitUntil([&] { return view->rows().size() == 1; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace velumbra
