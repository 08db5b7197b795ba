#pragma once
// The bridge's shared secret: `VELUMBRA_BRIDGE_SECRET` from the environment, else the text of
// an owner-only file in the application folder, made with 32 random bytes on first start.

#include <QString>

#include <optional>
#include <string>

namespace velumbra::BridgeSecret {

inline constexpr const char* kFileName = "bridge-secret";

// The secret in `path`, or a new one written there: a file that is missing, empty, not a
// regular file, not ours or readable by others is replaced. None only when no file could be
// written (the caller then keeps a secret for this run alone).
std::optional<std::string> loadOrCreate(const QString& path);

// 32 bytes from OpenSSL's generator as 64 lower-case hex digits.
std::string generate();

// The process's secret, decided once: the environment's non-empty value, else the file in
// `AppPaths::appFolder()`, else one kept in memory for this run.
const std::string& shared();

}  // namespace velumbra::BridgeSecret
