#pragma once
// Hands work to the thread of the Qt event loop (the "main actor").

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <utility>

namespace velumbra {

inline bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Queues `work` on the main thread's event loop; it runs on a later turn even when
// called from the main thread, so callers never re-enter themselves.
inline void runOnMainThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// As `runOnMainThread`, but dropped if `context` is destroyed before it runs.
inline void runOnMainThread(QObject* context, std::function<void()> work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace velumbra
