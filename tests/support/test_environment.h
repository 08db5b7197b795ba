#pragma once
// Helpers shared by the test executables.

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace velumbra::testing {

// Points the application-support folder at a fresh temporary folder for the lifetime
// of the object and restores the previous one afterwards.
class ScopedAppSupportFolder {
public:
    ScopedAppSupportFolder();
    ~ScopedAppSupportFolder();
    ScopedAppSupportFolder(const ScopedAppSupportFolder&) = delete;
    ScopedAppSupportFolder& operator=(const ScopedAppSupportFolder&) = delete;

    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Runs the Qt event loop until `done` returns true or the timeout passes.
// Returns the final value of `done`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The root of the per-process temporary home that the test entry point set up.
QString testHome();

}  // namespace velumbra::testing
