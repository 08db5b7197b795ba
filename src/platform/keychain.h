#pragma once
// Secrets (API keys, tokens) by service and account: the desktop's keyring through qtkeychain
// over libsecret, or, when no keyring answers, a store in memory that lasts for this session
// (logged once, so the user learns why a key is gone after a restart). Never logs a secret.
// Main thread only: the system store waits for the keyring's answer in a local event loop.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velumbra {

class Keychain {
public:
    virtual ~Keychain() = default;

    // The secret, or none when there is no item (or the store could not be read).
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
    // Replaces any item of the account; false when the store refused.
    virtual bool write(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // True when no item is left.
    virtual bool remove(const std::string& service, const std::string& account) = 0;
    // False while secrets live in this process only and end with it.
    virtual bool isPersistent() const { return true; }

    // Held in this object only.
    static std::shared_ptr<Keychain> inMemory();
    // The desktop's keyring; every call reports failure when none runs.
    static std::shared_ptr<Keychain> system();
    // The keyring, falling back to memory for the rest of the session the first time the keyring
    // is found missing.
    static std::shared_ptr<Keychain> systemWithFallback();

    // The process's store: `systemWithFallback()` unless another was installed.
    static std::shared_ptr<Keychain> shared();
    static void setShared(std::shared_ptr<Keychain> keychain);
};

class InMemoryKeychain final : public Keychain {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    bool write(const std::string& service, const std::string& account, const std::string& secret) override;
    bool remove(const std::string& service, const std::string& account) override;
    bool isPersistent() const override { return false; }

private:
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace velumbra
