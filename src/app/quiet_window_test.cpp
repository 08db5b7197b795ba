// A state change that changes nothing on screen repaints nothing: while a show plays, the state
// changes ten times a second, and on a window composited by OpenGL (software rasterisers
// included) every repaint, however small, composites the whole window.

#include "app/window_test_support.h"
#include "platform/app_notifications.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/app_state_stage.h"

#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class PaintCounter : public QObject {
public:
    QStringList painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted << QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char('/') + watched->objectName();
        return false;
    }
};

class QuietWindow : public RunningWindowTest {};

TEST_F(QuietWindow, StateChangesThatChangeNothingRepaintNothing) {
    window->resize(1440, 870);
    window->show();
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    ASSERT_NE(state().stage().addFixtureFromProfile("lumora-par-12x8-rgbw", FixturePosition(), std::nullopt, 1), nullptr);
    // In 2D: the 3D page draws (and the window with it) whenever its scene is still loading.
    AppNotifications::shared().post(AppNotifications::stageViewModeRequested, QVariant::fromValue(StageViewMode::topDown2D));
    for (int i = 0; i < 4; ++i) {
        settle();
        QTest::qWait(50);
    }

    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (int i = 0; i < 5; ++i) {
        Q_EMIT state().changed();
        settle();
        QTest::qWait(20);
    }
    settle();
    qApp->removeEventFilter(&counter);
    EXPECT_TRUE(counter.painted.isEmpty()) << counter.painted.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
}  // namespace velumbra::window_test
