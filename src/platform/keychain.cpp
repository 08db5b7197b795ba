/*
 * Keeps secrets in the desktop keyring, in a map, or in the first until it proves missing and then
 * in the second. Keyring calls go through runJob, which makes an asynchronous job blocking and
 * reduces its errors to an Outcome. FallbackKeychain switches to memory on noKeyring alone; other
 * failures are passed to the caller. The shared store is created on first use, and nothing here
 * takes a lock.
 */
#include "platform/keychain.h"

#include "platform/log.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace velumbra {

namespace {

const Logger& keychainLog() {
    static const Logger logger("com.velumbra", "Keychain");
    return logger;
}

// How long a call waits for the keyring (an unlock prompt can take a while).
constexpr int kKeyringTimeoutMs = 30000;

// noKeyring must stay apart from failed: the first moves FallbackKeychain to memory for good, the
// second is one call's failure.
enum class Outcome { ok, notFound, noKeyring, failed };

// Runs one job and waits for it in a local event loop.
Outcome runJob(QKeychain::Job& job) {
    // The jobs live on the callers' stacks and are read after they finish, so they must not delete
    // themselves.
    job.setAutoDelete(false);
    // Keeps qtkeychain from storing the secret unencrypted when it finds no keyring.
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    // With the loop as context the connection ends with it, so the captured locals are not touched
    // after this function returns.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringTimeoutMs, &loop, &QEventLoop::quit);
    job.start();
    // A job may finish inside start(). Its quit() would then come before exec() and have no
    // effect, and the call would sit out the whole timeout.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A timeout counts as failed, not noKeyring: an unlock prompt left open for 30 seconds does
    // not move later secrets to memory.
    if (!finished)
        return Outcome::failed;
    switch (job.error()) {
    case QKeychain::NoError:
        return Outcome::ok;
    case QKeychain::EntryNotFound:
        return Outcome::notFound;
    // In these cases a keyring did answer, so falling back to memory would be wrong.
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::CouldNotDeleteEntry:
        return Outcome::failed;
    default:
        // No backend, or libsecret's own errors when no session bus or secret service answers.
        return Outcome::noKeyring;
    }
}

// The Reporting methods return the full Outcome, which FallbackKeychain needs; the overrides
// reduce it to the interface's plain results.
class SystemKeychain : public Keychain {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        return readReporting(service, account).first;
    }
    bool write(const std::string& service, const std::string& account, const std::string& secret) override {
        return writeReporting(service, account, secret) == Outcome::ok;
    }
    bool remove(const std::string& service, const std::string& account) override {
        const Outcome outcome = removeReporting(service, account);
        // An item that was not there satisfies the caller just as well as one removed now.
        return outcome == Outcome::ok || outcome == Outcome::notFound;
    }

    std::pair<std::optional<std::string>, Outcome> readReporting(const std::string& service,
                                                                 const std::string& account) {
        QKeychain::ReadPasswordJob job(QString::fromStdString(service));
        job.setKey(QString::fromStdString(account));
        const Outcome outcome = runJob(job);
        if (outcome == Outcome::ok)
            return {job.textData().toStdString(), outcome};
        // A missing item is an ordinary answer and a missing keyring is announced by fallBack(),
        // so neither is logged here. The message names service and account, not the secret.
        if (outcome == Outcome::failed)
            keychainLog().error(QStringLiteral("Keychain read failed for %1/%2: %3")
                            .arg(QString::fromStdString(service), QString::fromStdString(account), job.errorString()));
        return {std::nullopt, outcome};
    }
    Outcome writeReporting(const std::string& service, const std::string& account, const std::string& secret) {
        QKeychain::WritePasswordJob job(QString::fromStdString(service));
        job.setKey(QString::fromStdString(account));
        job.setTextData(QString::fromStdString(secret));
        const Outcome outcome = runJob(job);
        if (outcome == Outcome::failed)
            keychainLog().error(QStringLiteral("Keychain write failed for %1/%2: %3")
                            .arg(QString::fromStdString(service), QString::fromStdString(account), job.errorString()));
        return outcome;
    }
    Outcome removeReporting(const std::string& service, const std::string& account) {
        QKeychain::DeletePasswordJob job(QString::fromStdString(service));
        job.setKey(QString::fromStdString(account));
        return runJob(job);
    }
};

// The keyring until it is found missing, then memory for the rest of the session.
class FallbackKeychain final : public Keychain {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        if (!memory_) {
            // On noKeyring the same request goes on to memory, so the call that discovers the
            // missing keyring is still answered. The new map is empty, so a first read returns
            // none.
            auto [secret, outcome] = system_.readReporting(service, account);
            if (outcome != Outcome::noKeyring)
                return secret;
            fallBack();
        }
        return memory_->read(service, account);
    }
    bool write(const std::string& service, const std::string& account, const std::string& secret) override {
        if (!memory_) {
            const Outcome outcome = system_.writeReporting(service, account, secret);
            if (outcome != Outcome::noKeyring)
                return outcome == Outcome::ok;
            // The secret is then written to memory below, so it is not lost in the switch.
            fallBack();
        }
        return memory_->write(service, account, secret);
    }
    bool remove(const std::string& service, const std::string& account) override {
        if (!memory_) {
            const Outcome outcome = system_.removeReporting(service, account);
            if (outcome != Outcome::noKeyring)
                return outcome == Outcome::ok || outcome == Outcome::notFound;
            fallBack();
        }
        return memory_->remove(service, account);
    }
    bool isPersistent() const override { return !memory_; }

private:
    // Runs at most once per object, since nothing resets memory_; hence a single warning.
    void fallBack() {
        keychainLog().warning("No keyring is running: secrets are kept in memory for this session only");
        memory_ = std::make_unique<InMemoryKeychain>();
    }
    SystemKeychain system_;
    // Null while the keyring is in use, so it also serves as the mode flag.
    std::unique_ptr<InMemoryKeychain> memory_;
};

std::shared_ptr<Keychain>& sharedSlot() {
    static std::shared_ptr<Keychain> slot;
    return slot;
}

}  // namespace

std::optional<std::string> InMemoryKeychain::read(const std::string& service, const std::string& account) {
    const auto it = items_.find({service, account});
    if (it == items_.end())
        return std::nullopt;
    return it->second;
}
bool InMemoryKeychain::write(const std::string& service, const std::string& account, const std::string& secret) {
    items_[{service, account}] = secret;
    return true;
}
bool InMemoryKeychain::remove(const std::string& service, const std::string& account) {
    // Erasing a missing key does nothing, so the result is true either way.
    items_.erase({service, account});
    return true;
}

std::shared_ptr<Keychain> Keychain::inMemory() { return std::make_shared<InMemoryKeychain>(); }
std::shared_ptr<Keychain> Keychain::system() { return std::make_shared<SystemKeychain>(); }
std::shared_ptr<Keychain> Keychain::systemWithFallback() { return std::make_shared<FallbackKeychain>(); }

std::shared_ptr<Keychain> Keychain::shared() {
    // Must be a reference, or the new store would be lost on return.
    auto& slot = sharedSlot();
    if (!slot)
        slot = systemWithFallback();
    return slot;
}
// Those who already hold the earlier store keep using it. Installing null makes the next shared()
// create a new default.
void Keychain::setShared(std::shared_ptr<Keychain> keychain) { sharedSlot() = std::move(keychain); }

}  // namespace velumbra
