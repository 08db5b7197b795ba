#pragma once
// Where Velumbra keeps its files: the application-support folder (XDG data home).

#include <QString>

namespace velumbra::AppPaths {

// The application-support root (`$XDG_DATA_HOME`, normally ~/.local/share), or the
// override set for tests. Subsystems keep their files in `appFolder()` below it.
QString supportRoot();

// "com.velumbra" inside the support root; created on first use.
QString appFolder();

// A folder inside `appFolder()`, created on first use ("logs", "FixtureProfileCache", ...).
QString appSubfolder(const QString& name);

// Tests point the support root at a temporary folder. An empty path removes the override.
void setOverrideSupportRoot(const QString& path);
QString overrideSupportRoot();

}  // namespace velumbra::AppPaths
