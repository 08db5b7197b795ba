/*
 * Finds a working MIDI service and opens inputs on it through RtMidi. createMIDIInputClient probes
 * ALSA, then JACK, and returns a client whose scanner_ only lists ports; each connect builds a
 * connection with an RtMidiIn of its own. Messages go from the driver's thread through deliver
 * straight to the handler, with no queue between. Errors arrive in two ways, recorded by an
 * ErrorSink or thrown while an RtMidiIn is constructed, and both end up as an integer status.
 */
#include "platform/midi_input.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace velumbra {

namespace {

// RtMidi throws from its error path unless a callback is installed; the callback keeps the
// last error's type instead, so every call reports through a status.
struct ErrorSink {
    // -1 means no error, since RtMidi's error types start at 0. Warnings are never stored, which
    // also keeps 0 free to mean success in the statuses built from this.
    std::atomic<int> lastError{-1};
    static void record(RtMidiError::Type type, const std::string&, void* userData) {
        if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
            static_cast<ErrorSink*>(userData)->lastError.store(int(type));
    }
    // Reads and clears in one step, so an error is reported once and doesn't leak into the next
    // call's status.
    int take() { return lastError.exchange(-1); }
};

class RtMidiConnection final : public MIDIInputConnection {
public:
    // input_ is constructed before the error callback can be installed, so a failure here still
    // throws; connect catches it.
    RtMidiConnection(RtMidi::Api api, const std::string& clientName, MIDIInputClient::BytesHandler handler)
        : handler_(std::move(handler)), input_(api, clientName) {
        input_.setErrorCallback(&ErrorSink::record, &errors_);
        // Drops system exclusive, timing and active sensing messages before they reach the
        // handler.
        input_.ignoreTypes(true, true, true);
        input_.setCallback(&RtMidiConnection::deliver, this);
    }
    // Cancelling does not wait for a callback under way. Closing the port stops ALSA's input
    // thread, but JACK's process thread runs until input_'s destructor closes the client: so
    // handler_ is declared before input_ and outlives it.
    ~RtMidiConnection() override {
        input_.cancelCallback();
        input_.closePort();
    }

    // Looks the port up by name at the time of opening, because port numbers shift as devices come
    // and go. The match is exact, and of several ports with one name the first is opened.
    int open(const std::string& sourceName, const std::string& portName) {
        const unsigned count = input_.getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            if (input_.getPortName(i) != sourceName)
                continue;
            input_.openPort(i, portName);
            // openPort returns nothing, so its outcome is read from the sink.
            const int error = errors_.take();
            return error >= 0 ? error : 0;
        }
        return int(RtMidiError::INVALID_PARAMETER);
    }

private:
    static void deliver(double, std::vector<unsigned char>* message, void* userData) {
        auto* self = static_cast<RtMidiConnection*>(userData);
        if (message && !message->empty())
            self->handler_(message->data(), message->size());
    }

    // Declared before input_, which holds its address for the error callback, so it is destroyed
    // after it.
    ErrorSink errors_;
    MIDIInputClient::BytesHandler handler_;
    RtMidiIn input_;
};

class RtMidiClient final : public MIDIInputClient {
public:
    RtMidiClient(RtMidi::Api api, std::string clientName)
        : api_(api), clientName_(std::move(clientName)), scanner_(api, clientName_) {
        scanner_.setErrorCallback(&ErrorSink::record, &errors_);
    }

    std::string apiName() const override { return api_ == RtMidi::LINUX_ALSA ? "ALSA" : "JACK"; }

    std::vector<std::string> sourceNames() override {
        std::vector<std::string> names;
        const unsigned count = scanner_.getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            // A port that vanishes after the count was taken yields an empty name and is skipped.
            // Positions in the result can therefore differ from port numbers, which is why connect
            // takes a name.
            std::string name = scanner_.getPortName(i);
            if (!name.empty())
                names.push_back(std::move(name));
        }
        // A failed scan shows only as missing names; its error is discarded here.
        errors_.take();
        return names;
    }

    std::unique_ptr<MIDIInputConnection> connect(const std::string& sourceName, const std::string& portName,
                                                 BytesHandler handler, int& status) override {
        try {
            auto connection = std::make_unique<RtMidiConnection>(api_, clientName_, std::move(handler));
            status = connection->open(sourceName, portName);
            // Returning destroys the half-opened connection, which cancels its callback and closes
            // its port.
            if (status != 0)
                return nullptr;
            return connection;
        } catch (const RtMidiError& e) {
            status = int(e.getType());
            return nullptr;
        }
    }

private:
    RtMidi::Api api_;
    std::string clientName_;
    ErrorSink errors_;
    RtMidiIn scanner_;
};

// Opening for reading and writing also tests permission, which a check that the path exists would
// not. The path only decides whether ALSA is tried; it isn't handed to RtMidi.
bool alsaSequencerOpens(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// RtMidi's JACK backend only warns when no server runs; ask JACK itself, never starting one.
bool jackServerRuns() {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("velumbra-probe", JackNoStartServer, &status);
    if (!probe)
        return false;
    jack_client_close(probe);
    return true;
}

}  // namespace

std::unique_ptr<MIDIInputClient> createMIDIInputClient(const std::string& clientName, const MIDIInputOptions& options,
                                                       int& status) {
    // Stands if neither probe succeeds. If a client's construction throws, its error replaces
    // this, and a JACK failure replaces an ALSA one: ALSA throwing with no JACK server running
    // leaves ALSA's error.
    status = int(RtMidiError::DRIVER_ERROR);
    if (alsaSequencerOpens(options.alsaSequencerDevice)) {
        try {
            auto client = std::make_unique<RtMidiClient>(RtMidi::LINUX_ALSA, clientName);
            status = 0;
            return client;
        } catch (const RtMidiError& e) {
            status = int(e.getType());
        }
    }
    if (jackServerRuns()) {
        try {
            auto client = std::make_unique<RtMidiClient>(RtMidi::UNIX_JACK, clientName);
            status = 0;
            return client;
        } catch (const RtMidiError& e) {
            status = int(e.getType());
        }
    }
    return nullptr;
}

}  // namespace velumbra
