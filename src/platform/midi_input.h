#pragma once
// MIDI input from the system's MIDI service, over RtMidi: the ALSA sequencer when its device
// opens, else JACK when a server runs. A client lists the sources (other programs' and
// devices' output ports) by name and opens one input per source; bytes of each complete
// message arrive on the driver's thread (JACK's process thread, or ALSA's input thread).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velumbra {

// An open input from one source; closing it (destruction) stops its deliveries before it
// returns.
class MIDIInputConnection {
public:
    virtual ~MIDIInputConnection() = default;
};

class MIDIInputClient {
public:
    virtual ~MIDIInputClient() = default;

    // "ALSA" or "JACK".
    virtual std::string apiName() const = 0;
    // The sources' port names, in the service's order.
    virtual std::vector<std::string> sourceNames() = 0;

    // Any thread; `bytes` is one whole message, status byte first.
    using BytesHandler = std::function<void(const std::uint8_t* bytes, std::size_t size)>;
    // Opens an input named `portName` connected to the source. On failure: none, and `status`
    // holds the driver's error code (RtMidi's error type); 0 on success.
    virtual std::unique_ptr<MIDIInputConnection> connect(const std::string& sourceName, const std::string& portName,
                                                         BytesHandler handler, int& status) = 0;
};

struct MIDIInputOptions {
    // ALSA is used when this device opens; tests name a missing path to stay on JACK.
    std::string alsaSequencerDevice = "/dev/snd/seq";
};

// A client named `clientName`, or none with `status` set to the error code (RtMidi's driver
// error when neither ALSA nor a JACK server can be reached).
std::unique_ptr<MIDIInputClient> createMIDIInputClient(const std::string& clientName, const MIDIInputOptions& options,
                                                       int& status);

}  // namespace velumbra
