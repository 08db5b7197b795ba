/*
 * Checks the lifetime, placement and looks of toasts on a clock the tests move by hand. The
 * fixture hands a manual scheduler to a container of fixed size; a test stores toasts, advances
 * the scheduler and looks at the stored toast, its view or the toastChanged count. Animations are
 * off, so a toast is in place or gone as soon as setToast returns. The last test renders the
 * styles and a decorated widget as snapshots.
 */
#include "ui/toast.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace velumbra {
namespace {

class ToastTest : public ViewTest {
protected:
    void SetUp() override {
        // The base set-up comes first: it turns animations off before any toast can start one.
        ViewTest::SetUp();
        scheduler = std::make_shared<ManualDelayedTaskScheduler>();
        container = std::make_unique<ToastContainer>(new QWidget(), nullptr, scheduler);
        // The placement test relies on this size: 300 - 24 for the capsule's bottom and 400 / 2
        // for its centre.
        container->resize(400, 300);
        container->show();
    }

    ToastData toast(const QString& message, double duration = 2.0) {
        return ToastData::make(message, "checkmark.circle.fill", ToastView::Style::success, duration);
    }
    QString shownMessage() const { return container->toast() ? container->toast()->message : QString(); }

    // Shared with the container, so that advancing it here runs the container's own timers.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler;
    std::unique_ptr<ToastContainer> container;
};

TEST_F(ToastTest, LeavesAfterItsDuration) {
    QSignalSpy changes(container.get(), &ToastContainer::toastChanged);
    container->setToast(toast("Blackout on"));
    ASSERT_NE(container->toastView(), nullptr);
    // 1.9 s is just short of the 2 s lifetime; the further 0.2 s makes 2.1 s and passes it.
    scheduler->advance(1.9);
    EXPECT_EQ(shownMessage(), QLatin1String("Blackout on"));
    scheduler->advance(0.2);
    EXPECT_FALSE(container->toast());
    EXPECT_EQ(container->toastView(), nullptr);
    // One signal for storing the toast and one for its dismissal.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ToastTest, FloatsCentred24PixelsAboveTheBottom) {
    container->setToast(toast("Saved"));
    ToastView* view = container->toastView();
    ASSERT_NE(view, nullptr);
    // capsuleRect is relative to the view, so the view's position is added to compare it with the
    // container. The tolerance of one pixel absorbs the rounding to whole pixels.
    const QRectF capsule = view->capsuleRect().translated(view->pos());
    EXPECT_NEAR(capsule.bottom(), 300 - 24, 1.0);
    EXPECT_NEAR(capsule.center().x(), 200, 1.0);
}

TEST_F(ToastTest, ClearedEarlyLeavesAtOnceAndTheOldTimerChangesNothing) {
    container->setToast(toast("First"));
    scheduler->advance(0.5);
    container->setToast(std::nullopt);
    EXPECT_EQ(container->toastView(), nullptr);
    // The spy starts after the clearing, so it would count only what the leftover timer causes at
    // 2.0 s, within the advance from 0.5 to 2.5 s.
    QSignalSpy changes(container.get(), &ToastContainer::toastChanged);
    scheduler->advance(2.0);
    EXPECT_EQ(changes.count(), 0);
}

// The second toast is stored at 1.0 s and so is due at 3.0 s. The checks fall at 2.5 s, past the
// first deadline of 2.0 s, and at 3.1 s. The second half repeats these times with a gap between
// the toasts, where the view is a new one.
TEST_F(ToastTest, OlderTimerNeverDismissesANewerToast) {
    // Replaced while shown: same view, no new entry, but its own lifetime.
    container->setToast(toast("First"));
    ToastView* view = container->toastView();
    scheduler->advance(1.0);
    container->setToast(toast("Second"));
    EXPECT_EQ(container->toastView(), view);
    EXPECT_EQ(view->message(), QLatin1String("Second"));
    scheduler->advance(1.5);  // the first toast's time is up
    EXPECT_EQ(shownMessage(), QLatin1String("Second"));
    scheduler->advance(0.6);  // the second toast's time is up
    EXPECT_FALSE(container->toast());

    // Cleared, then a new toast before the old deadline.
    container->setToast(toast("Third"));
    scheduler->advance(0.5);
    container->setToast(std::nullopt);
    scheduler->advance(0.5);
    container->setToast(toast("Fourth"));
    scheduler->advance(1.5);  // past the third toast's deadline
    EXPECT_EQ(shownMessage(), QLatin1String("Fourth"));
    scheduler->advance(0.6);
    EXPECT_FALSE(container->toast());
}

TEST_F(ToastTest, StoringTheSameToastAgainKeepsItsLifetime) {
    const ToastData first = toast("Same");
    container->setToast(first);
    scheduler->advance(1.0);
    container->setToast(first);
    // A second task would mean that storing the record again had restarted its lifetime. The
    // single one still fires at 2.0 s, before the 2.1 s reached below.
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    scheduler->advance(1.1);
    EXPECT_FALSE(container->toast());
}

TEST(ToastDataTest, EqualityComparesIdentifiersOnly) {
    ToastData a = ToastData::make("One", "info.circle", ToastView::Style::info, 2.0);
    ToastData sameId = a;
    // The copy keeps the identifier, so a changed text leaves it equal, while the second make()
    // call yields an unequal record from the same arguments.
    sameId.message = "Other";
    EXPECT_EQ(a, sameId);
    ToastData b = ToastData::make("One", "info.circle", ToastView::Style::info, 2.0);
    EXPECT_NE(a, b);
}

TEST(ToastStyleTest, StyleColours) {
    EXPECT_EQ(ToastView::colorToken(ToastView::Style::success), ColorToken::success);
    EXPECT_EQ(ToastView::colorToken(ToastView::Style::info), ColorToken::accent);
    EXPECT_EQ(ToastView::colorToken(ToastView::Style::warning), ColorToken::warning);
    EXPECT_EQ(ToastView::colorToken(ToastView::Style::error), ColorToken::danger);
}

TEST_F(ToastTest, Snapshot) {
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(16, 16, 16, 16);
    // Used without a container, a view keeps its initial presence of 1 and is painted fully
    // opaque.
    column->addWidget(new ToastView("Scene saved", "checkmark.circle.fill", ToastView::Style::success));
    column->addWidget(new ToastView("Blackout on", "info.circle", ToastView::Style::info));
    column->addWidget(new ToastView("Universe 2 has no output", "exclamationmark.triangle.fill",
                                    ToastView::Style::warning));
    column->addWidget(new ToastView("Could not reach the node", "exclamationmark.circle.fill",
                                    ToastView::Style::error));
    testing::snapshotView(panel, "velumbra_toast_styles");

    auto* content = new QLabel("Stage content");
    content->setAlignment(Qt::AlignCenter);
    ToastContainer* decorated = ToastModifier::apply(content, nullptr, scheduler);
    // The container was given no parent, so this pointer deletes it, and the label with it.
    std::unique_ptr<ToastContainer> owner(decorated);
    // The scheduler is not advanced in this test, so the toast is still there when the snapshot is
    // taken.
    decorated->setToast(ToastData::make("Blackout off", "lightbulb.fill", ToastView::Style::info, 2.0));
    testing::snapshotView(*decorated, "velumbra_toast_container", QSize(420, 220));
}

}  // namespace
}  // namespace velumbra
