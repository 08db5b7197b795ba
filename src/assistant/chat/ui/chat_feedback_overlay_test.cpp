// The feedback overlay over a real conversation on the application state, filing to the embedded
// document database and blob storage in folders of the test's own, signed in as a local guest.

#include "assistant/chat/ui/chat_feedback_overlay.h"

#include "platform/auth_client_local.h"
#include "platform/blob_storage_local.h"
#include "state/scene_chat_view_model.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace chat_feedback_overlay_test {

// Replaces the process-wide auth, database and storage with local ones for one test and puts the
// old ones back afterwards. The panel is declared after the view model and the services, so it is
// destroyed before them and takes the overlay, its child, with it.
class FeedbackOverlayOnTheRig : public testing::RigFixture {
protected:
    FeedbackOverlayOnTheRig() {
        // Without animations a confirmation is at full opacity at once, so neither checks nor
        // pictures depend on how far a fade has got.
        Motion::setAnimationsEnabled(false);
        Theme::shared().setForcedAppearance(Appearance::light);
        // The old services must be read before the next lines overwrite them, or the destructor
        // would have nothing to restore.
        previousAuth = AuthClient::shared();
        previousDocuments = DocumentDatabase::shared();
        previousStorage = BlobStorage::shared();
        AuthClient::setShared(auth);
        DocumentDatabase::setShared(database);
        BlobStorage::setShared(storage);
        auth->signInAnonymously();
        // Waits for the user to be there, since a later test compares the filed userId with this
        // user's uid.
        EXPECT_TRUE(testing::waitUntil([&] { return auth->currentUser().has_value(); }));
        // An ordinary file in the storage folder. A path below it, such as "file/blobs", can't be
        // created as a folder, which gives a test its failing upload.
        QFile blocker(storageFolder.filePath(QStringLiteral("file")));
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));

        patch("par-1", 1);
        makeState();
        // A current show is in place before the view model is built; one test takes it away again
        // to submit without a show.
        shows->publish(CurrentShow{"show-1", "Rig", std::nullopt, false});
        settle();
        viewModel = std::make_shared<SceneChatViewModel>(*state, std::nullopt);
        panel.resize(520, 640);
        overlay = new ChatFeedbackOverlay(viewModel, state->scheduler(), &panel);
        // isOpen() reads isVisible(), which is true only if the ancestors are shown too.
        panel.show();
    }
    ~FeedbackOverlayOnTheRig() override {
        BlobStorage::setShared(previousStorage);
        DocumentDatabase::setShared(previousDocuments);
        AuthClient::setShared(previousAuth);
        Theme::shared().setForcedAppearance(std::nullopt);
        Motion::setAnimationsEnabled(true);
    }

    // Sends real key presses to the editor, so text is added at the cursor and an earlier comment
    // isn't replaced.
    void type(const QString& text) {
        overlay->commentEditor()->setFocus();
        QTest::keyClicks(overlay->commentEditor(), text);
    }
    // Clicks Submit and waits until the submission has answered.
    void submitAndWait() {
        QTest::mouseClick(overlay->submitButton(), Qt::LeftButton);
        // Holds right after the click because the flag and the disabled button are set at once,
        // while the filing itself waits for a later turn of the event loop.
        EXPECT_TRUE(overlay->isSubmitting());
        EXPECT_FALSE(overlay->submitButton()->isEnabled());
        EXPECT_TRUE(testing::waitUntil([&] { return !overlay->isSubmitting(); }, std::chrono::seconds(10)));
        settle();
        EXPECT_TRUE(overlay->submitButton()->isEnabled());
    }
    // Reads the collection without a filter, so the counts in the tests cover every report filed
    // so far in that test.
    std::vector<DocumentSnapshot> feedbackDocuments() {
        return testing::queryAndWait(*database, Query(CollectionPath::fromString("chatFeedback")));
    }

    std::unique_ptr<UserDefaults> authDefaults = UserDefaults::inMemory();
    std::shared_ptr<LocalAuthClient> auth = std::make_shared<LocalAuthClient>(*authDefaults);
    QTemporaryDir storageFolder;
    std::shared_ptr<LocalBlobStorage> storage =
        std::make_shared<LocalBlobStorage>(storageFolder.filePath(QStringLiteral("blobs")));
    std::shared_ptr<AuthClient> previousAuth;
    std::shared_ptr<DocumentDatabase> previousDocuments;
    std::shared_ptr<BlobStorage> previousStorage;
    std::shared_ptr<SceneChatViewModel> viewModel;
    QWidget panel;
    ChatFeedbackOverlay* overlay = nullptr;
};

TEST_F(FeedbackOverlayOnTheRig, TheBackdropKeepsTheCommentAndCancelEmptiesIt) {
    EXPECT_FALSE(overlay->isOpen());
    overlay->open();
    EXPECT_TRUE(overlay->isOpen());
    // The overlay was built before it knew the panel's final layout; opening must make it cover
    // the panel exactly.
    EXPECT_EQ(overlay->geometry(), panel.rect());
    type(QStringLiteral("the blue is wrong"));
    EXPECT_EQ(overlay->comment(), QStringLiteral("the blue is wrong"));

    // A click on the card stays; one on the backdrop closes and keeps the comment.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->card()->geometry().center());
    EXPECT_TRUE(overlay->isOpen());
    // The card keeps 16 pixels from the overlay's edges, so (4, 4) is on the backdrop whatever the
    // card's height.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(overlay->isOpen());
    overlay->open();
    EXPECT_EQ(overlay->comment(), QStringLiteral("the blue is wrong"));
    // Resizes while the overlay is open, so the new geometry can come only from the event filter
    // and not from open().
    panel.resize(480, 600);
    EXPECT_EQ(overlay->geometry(), panel.rect());

    QTest::mouseClick(overlay->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(overlay->isOpen());
    overlay->open();
    EXPECT_EQ(overlay->comment(), QString());
}

TEST_F(FeedbackOverlayOnTheRig, CopyPutsTheLogOnTheClipboardAndEachConfirmationEndsOnItsOwnClock) {
    overlay->open();
    type(QStringLiteral("too slow"));
    // Known text beforehand, so the JSON read back must have been put there by this click.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(overlay->copyButton(), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    const Json log = Json::parse(copied.toStdString());
    EXPECT_EQ(log["feedback"], "too slow");
    EXPECT_EQ(log["visibleMessages"], viewModel->messagesJSON());
    EXPECT_TRUE(copied.contains(QLatin1Char('\n')));  // pretty
    EXPECT_TRUE(overlay->isShowingCopiedConfirmation());
    EXPECT_TRUE(overlay->isOpen());
    EXPECT_EQ(overlay->comment(), QStringLiteral("too slow"));

    // A second copy 1 s later: the first copy's clear still ends the confirmation at 1.5 s.
    scheduler->advance(1.0);
    QTest::mouseClick(overlay->copyButton(), Qt::LeftButton);
    // Time is now 1.0 + 0.49 = 1.49 s after the first copy, just short of 1.5.
    scheduler->advance(0.49);
    EXPECT_TRUE(overlay->isShowingCopiedConfirmation());
    // At 1.51 s the first copy's timer has run. The second copy's would run only at 2.5 s, so the
    // confirmation ending now shows that it did not extend the first.
    scheduler->advance(0.02);
    EXPECT_FALSE(overlay->isShowingCopiedConfirmation());
}

TEST_F(FeedbackOverlayOnTheRig, ASubmittedReportConfirmsThenClosesAndEmptiesTheComment) {
    overlay->open();
    type(QStringLiteral("never stops"));
    submitAndWait();
    EXPECT_TRUE(overlay->isShowingSubmittedConfirmation());
    EXPECT_TRUE(overlay->isOpen());
    const auto documents = feedbackDocuments();
    // ASSERT stops the test here if the count is wrong, before documents[0] is read.
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].data["userComment"], "never stops");
    EXPECT_EQ(documents[0].data["userId"], auth->currentUser()->uid);
    // The storage URL tells a full report from a metadata-only one, which the next test files
    // without it.
    EXPECT_TRUE(documents[0].data.contains("storageURL"));

    // 1.49 s and then 1.51 s after the answer, either side of the 1.5 s at which the overlay
    // closes, drops its confirmation and empties the comment in one step.
    scheduler->advance(1.49);
    EXPECT_TRUE(overlay->isOpen());
    scheduler->advance(0.02);
    EXPECT_FALSE(overlay->isOpen());
    EXPECT_FALSE(overlay->isShowingSubmittedConfirmation());
    EXPECT_EQ(overlay->comment(), QString());
}

// A report that never reached storage used to read "Submitted!" and close.
TEST_F(FeedbackOverlayOnTheRig, AMetadataOnlyFilingOrNoShowLeavesTheOverlayOpenWithItsComment) {
    // Points the storage below the ordinary file made in the fixture, so the upload fails while
    // the database still works. The fixture's destructor puts the earlier storage back.
    BlobStorage::setShared(std::make_shared<LocalBlobStorage>(storageFolder.filePath(QStringLiteral("file/blobs"))));
    overlay->open();
    type(QStringLiteral("lost upload"));
    submitAndWait();
    EXPECT_FALSE(overlay->isShowingSubmittedConfirmation());
    EXPECT_TRUE(overlay->isOpen());
    EXPECT_EQ(overlay->comment(), QStringLiteral("lost upload"));
    auto documents = feedbackDocuments();
    // The report's document is filed all the same, but without a storage URL, and the overlay
    // doesn't count that as submitted.
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_FALSE(documents[0].data.contains("storageURL"));
    // Well past 1.5 s, which shows that no closing timer was started for this outcome.
    scheduler->advance(2.0);
    EXPECT_TRUE(overlay->isOpen());

    // With no current show the second attempt must file nothing: the count at the end is still 1,
    // the document from the first attempt.
    shows->publish(std::nullopt);
    settle();
    submitAndWait();
    EXPECT_FALSE(overlay->isShowingSubmittedConfirmation());
    EXPECT_TRUE(overlay->isOpen());
    EXPECT_EQ(overlay->comment(), QStringLiteral("lost upload"));
    EXPECT_EQ(feedbackDocuments().size(), 1u);
}

TEST_F(FeedbackOverlayOnTheRig, PicturesInLightAndDark) {
    overlay->open();
    type(QStringLiteral("The chase should have run left to right, not all pars at once."));
    // Puts "Copied!" into the pictures. The scheduler isn't advanced afterwards, so the
    // confirmation stays up while they are taken.
    QTest::mouseClick(overlay->copyButton(), Qt::LeftButton);
    const QStringList files = testing::snapshotViewInto(testing::testOutputFolder(QStringLiteral("chat-feedback")), panel,
                                                        QStringLiteral("chat_feedback_overlay"), QSize(520, 640));
    // One picture for each of the two appearances.
    EXPECT_EQ(files.size(), 2);
    for (const QString& file : files)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
}

}  // namespace chat_feedback_overlay_test
}  // namespace velumbra
