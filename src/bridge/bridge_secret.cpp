/*
 * Supplies one secret string per process, taken from the environment, a private file or fresh
 * random bytes. shared() picks the source on its first call and keeps the result. loadOrCreate()
 * reads first and generates and writes only when the read yields nothing, so a missing file and a
 * rejected one lead to the same replacement. A failed write leaves it empty, and shared() then
 * falls back to a string held in memory.
 */
#include "bridge/bridge_secret.h"

#include "bridge/mcp_bridge_server.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velumbra::BridgeSecret {

namespace {

bool isSecretText(const std::string& text) {
    if (text.size() < 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Reads the file only when it is a regular file of ours that nobody else may read.
std::optional<std::string> readPrivate(const QByteArray& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link
    // counts as no secret.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> result;
    // Checking the open descriptor, not the path, ties the answers to the very file read below.
    // Mode 0644 & 077 leaves 044 and is refused; 0600 leaves 0.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) == 0 && info.st_size < 4096) {
        std::string text(std::size_t(info.st_size), '\0');
        const ssize_t n = ::read(fd, text.data(), text.size());
        if (n == ssize_t(text.size())) {
            // The newline added by writePrivate() must go first, since isSecretText() refuses it.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (isSecretText(text))
                result = text;
        }
    }
    ::close(fd);
    return result;
}

// Writes a new file beside the old one with mode 0600 from the start, then moves it over.
bool writePrivate(const QByteArray& path, const std::string& secret) {
    const QByteArray temporary = path + ".new";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string text = secret + "\n";
    // The data is synced before the rename, so the final name is not given to contents still
    // waiting to be written.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Renaming replaces a link at the path itself, leaving its target untouched.
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

}  // namespace

std::string generate() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("the secure random generator failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first: 0xA7 becomes "a7".
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

std::optional<std::string> loadOrCreate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (auto existing = readPrivate(native))
        return existing;
    const std::string secret = generate();
    if (!writePrivate(native, secret))
        return std::nullopt;
    return secret;
}

const std::string& shared() {
    // Initialised once even when threads race here; if generate() throws, the next call tries
    // again.
    static const std::string secret = [] {
        // From the environment only: a secret given as an argument would show in process lists.
        const QByteArray fromEnvironment = qgetenv("VELUMBRA_BRIDGE_SECRET");
        if (!fromEnvironment.isEmpty())
            return fromEnvironment.toStdString();
        const QString path = QDir(AppPaths::appFolder()).filePath(QString::fromLatin1(kFileName));
        if (auto stored = loadOrCreate(path))
            return *stored;
        MCPBridgeServer::log().error(
            QStringLiteral("Could not write the bridge secret file %1; clients cannot authenticate this run").arg(path));
        return generate();
    }();
    return secret;
}

}  // namespace velumbra::BridgeSecret
