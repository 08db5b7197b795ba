#include "platform/unix_signal_watcher.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace velumbra;

namespace {

// Runs the main loop through the watcher with a far bound: true when the loop ended by itself.
bool mainLoopEndsBySignal(UnixSignalWatcher& watcher) {
    bool bounded = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        bounded = true;
        QCoreApplication::exit(1);
    });
    bound.start(20000);
    const int status = watcher.runMainLoop(*QCoreApplication::instance());
    return !bounded && status == 0;
}

}  // namespace

// A SIGTERM that comes before the watcher is made (caught from the process's first moment), or
// that a nested loop of the launch reads before the main loop runs, still ends the process once
// that loop starts; one that comes while it runs ends it at once.
TEST(UnixSignalWatcher, ATerminationEndsTheMainLoopWhenItCameBeforeTheLoopRanOrWhileItRuns) {
    enum class When { beforeTheWatcher, beforeTheLoop, whileItRuns };
    for (const When when : {When::beforeTheWatcher, When::beforeTheLoop, When::whileItRuns}) {
        SCOPED_TRACE(when == When::beforeTheWatcher ? "before the watcher was made"
                     : when == When::beforeTheLoop  ? "read by a nested loop before the main loop"
                                                    : "while the main loop runs");
        if (when == When::beforeTheWatcher) {
            UnixSignalWatcher::catchEarly();
            ::raise(SIGTERM);
        }
        UnixSignalWatcher watcher;
        QSignalSpy read(&watcher, &UnixSignalWatcher::terminationRequested);
        if (when == When::beforeTheWatcher) {
            ASSERT_TRUE(read.wait(10000));
        } else if (when == When::beforeTheLoop) {
            ::raise(SIGTERM);
            ASSERT_TRUE(read.wait(10000));  // a nested loop dispatches the notifier
        } else {
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        }
        EXPECT_TRUE(mainLoopEndsBySignal(watcher));
        EXPECT_EQ(read.count(), 1);
    }
}
