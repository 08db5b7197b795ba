#pragma once
// A private JACK server for tests and benchmarks: `jackd -d dummy` under a server name of its
// own, named to this process through JACK_DEFAULT_SERVER, stopped by its pid. No device, no
// real-time scheduling unless asked.
//
// Servers of one user still share JACK's shared-memory registry, and two of them starting or
// stopping at once (test processes run in parallel) can tear each other's clients down, up to a
// bus error in a client. So one such server runs at a time on a machine: each holds an exclusive
// lock on a file beside that registry from before it starts until it has exited.

#include <jack/jack.h>

#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velumbra::testing {

class JackServer {
public:
    // Whether jackd can be run here at all.
    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("jackd")).isEmpty(); }

    // Starts the server and waits (up to 30 s: on a loaded machine it has taken more than 10)
    // until a client can connect. `realTime` runs it (and its clients' process threads) with
    // real-time scheduling, as jackd runs by default; benchmarks of latency ask for it.
    explicit JackServer(bool realTime = false) : name_("velumbra-test-" + std::to_string(::getpid())) {
        const std::string path = QStandardPaths::findExecutable(QStringLiteral("jackd")).toStdString();
        if (path.empty())
            return;
        lock_ = ::open("/dev/shm/velumbra-jack-server.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ >= 0) {
            while (::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            // -r: no real-time scheduling (-R: real-time); dummy driver at 48 kHz in periods of 64 frames.
            ::execl(path.c_str(), "jackd", realTime ? "-R" : "-r", "-n", name_.c_str(), "-d", "dummy", "-r", "48000",
                    "-p", "64", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("velumbra-test-probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                running_ = true;
                return;
            }
            int exitStatus = 0;
            if (::waitpid(pid_, &exitStatus, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~JackServer() { stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool isRunning() const { return running_; }
    const std::string& name() const { return name_; }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        running_ = false;
        if (lock_ >= 0)
            ::close(lock_);  // releases the lock
        lock_ = -1;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
    int lock_ = -1;
    bool running_ = false;
};

}  // namespace velumbra::testing
