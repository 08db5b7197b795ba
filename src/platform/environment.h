#pragma once
// Environment switches (VELUMBRA_HEADLESS, VELUMBRA_BRIDGE_PORT, ...): looked up in the
// process environment, then in the command-line arguments ("-NAME value"), then in an
// in-process override map. An empty value in the environment or on the command line counts as
// absent, so the next source is consulted.

#include <QString>
#include <QStringList>

#include <optional>

namespace velumbra::EnvironmentSwitches {

std::optional<QString> value(const QString& name);
bool isSet(const QString& name);  // present and non-empty

// Command-line arguments seen by the lookup (set once at start-up).
void setArguments(const QStringList& arguments);
// In-process overrides; an empty optional removes one.
void setOverride(const QString& name, std::optional<QString> value);

}  // namespace velumbra::EnvironmentSwitches
