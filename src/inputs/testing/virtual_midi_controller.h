#pragma once
// A MIDI controller on a JACK output port of its own, for tests: messages handed to send() go
// out in a following process cycle. Closing deactivates the client before anything its
// process callback reads is freed (RtMidi's JACK output frees its ring buffer while its
// callback may still be running, which crashed tests on loaded machines).

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velumbra::testing {

class VirtualMIDIController {
public:
    // A client named `clientName` with the output port `portName`, on the server that
    // JACK_DEFAULT_SERVER names; isOpen() tells whether it runs.
    VirtualMIDIController(const std::string& clientName, const std::string& portName)
        : buffer_(jack_ringbuffer_create(8192)) {
        client_ = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (port_ && jack_set_process_callback(client_, &VirtualMIDIController::process, this) == 0)
            active_ = jack_activate(client_) == 0;
    }
    ~VirtualMIDIController() {
        if (client_) {
            if (active_)
                jack_deactivate(client_);  // returns once no process callback runs
            jack_client_close(client_);
        }
        jack_ringbuffer_free(buffer_);
    }
    VirtualMIDIController(const VirtualMIDIController&) = delete;
    VirtualMIDIController& operator=(const VirtualMIDIController&) = delete;

    bool isOpen() const { return active_; }

    // One whole message; from one thread at a time. False when the queue is full.
    bool send(const std::vector<unsigned char>& message) {
        const auto size = static_cast<std::uint32_t>(message.size());
        if (jack_ringbuffer_write_space(buffer_) < sizeof size + size)
            return false;
        jack_ringbuffer_write(buffer_, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(buffer_, reinterpret_cast<const char*>(message.data()), size);
        return true;
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<VirtualMIDIController*>(arg);
        void* out = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(out);
        std::uint32_t size = 0;
        while (jack_ringbuffer_peek(self->buffer_, reinterpret_cast<char*>(&size), sizeof size) == sizeof size
               && jack_ringbuffer_read_space(self->buffer_) >= sizeof size + size) {
            jack_ringbuffer_read_advance(self->buffer_, sizeof size);
            if (jack_midi_data_t* data = jack_midi_event_reserve(out, 0, size))
                jack_ringbuffer_read(self->buffer_, reinterpret_cast<char*>(data), size);
            else
                jack_ringbuffer_read_advance(self->buffer_, size);  // the cycle's buffer is full
        }
        return 0;
    }

    jack_ringbuffer_t* buffer_;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
};

}  // namespace velumbra::testing
