#!/usr/bin/python3
"""The MIDI and navigation routes from outside: a headless instance with a current show, Art-Net to
a receiver on 127.0.0.1:6454, a pad of the catalogue's pad controller learned for blackout over
simulated events, the pad blacking out the bytes on the wire, the mapping removed again, the
recent-event list, starting input where there is no MIDI system, and a sidebar section opened.

Run: tests/e2e/midi_navigation_e2e.py build/velumbra (ctest "e2e_midi_navigation"); prints each
check, exits 1 on a failure. Skipped (exit 0) when port 6454 is taken on this machine.
"""
import glob
import os
import random
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velumbra_e2e  # noqa: E402
from velumbra_e2e import Instance, check, receive_stamped, stamped_socket  # noqa: E402

ARTNET_PORT = 6454
SHOW_ID = "e2e-midi-show"
# The pad controller's factory program: pads on channel 10 (9 on the wire), note 70 is a pad of
# its third bank. Its source name is how the controller is recognised.
PAD_SOURCE = "MPD218 Port"
PAD = {"type": "noteOn", "channel": 9, "note": 70, "source": PAD_SOURCE}
LIT = {1: 200, 2: 90, 3: 17}


class ArtNetReceiver:
    """The ArtDmx data of one Art-Net universe: the newest, and every packet with the time the
    kernel took it in (on loopback, when the application sent it, however late this process looks
    at it). The universe is drawn at random, so another instance sending Art-Net on this machine
    at the same time is not taken for the one under test."""

    def __init__(self):
        self.universe = random.randint(0x100, 0x7FFF)
        self.lock = threading.Lock()
        self.latest = None
        self.history = []  # (kernel receive time, data) of every packet
        self.socket = stamped_socket(ARTNET_PORT)
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                packet, received = receive_stamped(self.socket)
            except socket.timeout:
                continue
            except OSError:
                return
            if packet[:8] != b"Art-Net\0" or int.from_bytes(packet[8:10], "little") != 0x5000:
                continue
            if int.from_bytes(packet[14:16], "little") != self.universe:
                continue
            length = int.from_bytes(packet[16:18], "big")
            data = packet[18:18 + length]
            with self.lock:
                self.latest = list(data)
                self.history.append((received, data))

    def output(self):
        """The body of POST /output/addArtNet that sends DMX universe 1 here."""
        return {"universe": 1, "host": "127.0.0.1", "broadcast": False, "artNetUniverse": self.universe}

    def slots(self, first, count):
        with self.lock:
            data = self.latest
        return None if data is None else data[first - 1:first - 1 + count]

    def mark(self):
        """A place in the history, for `since`."""
        with self.lock:
            return len(self.history)

    def since(self, mark, first, count):
        """(time, slots) of every packet after `mark`."""
        with self.lock:
            return [(t, list(data[first - 1:first - 1 + count])) for t, data in self.history[mark:]]

    def close(self):
        self.socket.close()


def wait_for(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def midi_checks(instance, receiver):
    request = instance.request

    # Outputs are kept per show: the ones the show brings replace any added before it was opened,
    # so the output is added once the main screen (signed in, the show open) is up.
    check("the show opens on the main screen",
          wait_for(lambda: request("GET", "/state/app")[1].get("currentScreen") == "main", 10),
          str(request("GET", "/state/app")[1]))
    # The mapping store follows the current show; edits before it has read the show fail.
    check("the show's mappings are read",
          wait_for(lambda: request("POST", "/midi/clearMappings")[0] == 200, 10),
          str(request("POST", "/midi/clearMappings")))

    status, _ = request("POST", "/output/addArtNet", receiver.output())
    check("Art-Net output added", status == 200)
    for address, value in LIT.items():
        request("POST", "/dmx/setChannel", {"address": address, "value": value})
    check("the channels are lit on the wire", wait_for(lambda: receiver.slots(1, 3) == list(LIT.values())),
          str(receiver.slots(1, 3)))

    status, reply = request("POST", "/midi/beginLearn", {"action": "toggleBlackout", "label": "Kill"})
    check("beginLearn toggleBlackout", status == 200 and reply == {"ok": True, "learning": True, "action": "Toggle Blackout"},
          f"{status} {reply}")
    status, reply = request("POST", "/midi/simulateEvent", PAD)
    check("the pad's note-on is taken", status == 200 and reply == {"ok": True, "event": "noteOn ch10 note70 vel100"},
          f"{status} {reply}")

    def mappings():
        return request("GET", "/state/midi")[1].get("mappings", [])

    check("the learn stored one mapping", wait_for(lambda: len(mappings()) == 1, 10), str(mappings()))
    stored = mappings()[0] if mappings() else {}
    mapping_id = stored.get("id", "")
    check("the mapping names the pad, its bank and the action",
          {k: v for k, v in stored.items() if k != "id"} == {
              "deviceModel": "akai-mpd218", "actionKind": "toggleBlackout", "actionLabel": "Toggle Blackout",
              "label": "Kill", "bank": 2, "triggerType": "note", "channel": 9, "note": 70}, str(stored))
    check("the learn press did not black out", request("GET", "/state/app")[1].get("isBlackout") is False
          and receiver.slots(1, 3) == list(LIT.values()), str(receiver.slots(1, 3)))

    # The same pad now runs the bound action.
    request("POST", "/midi/simulateEvent", PAD)
    check("the pad blacks out the bytes on the wire", wait_for(lambda: receiver.slots(1, 3) == [0, 0, 0]),
          str(receiver.slots(1, 3)))
    status, app = request("GET", "/state/app")
    check("GET /state/app reports the blackout", status == 200 and app.get("isBlackout") is True, str(app)[:300])
    _, midi = request("GET", "/state/midi")
    check("the active bank is the pad's", midi.get("activeBank") == 2, str(midi.get("activeBank")))

    # Ids are taken in either case.
    lower = mapping_id.lower()
    check("the mapping id has letters to lower", lower != mapping_id, mapping_id)
    status, reply = request("POST", "/midi/removeMapping", {"id": lower})
    check("removeMapping with the id in lower case", status == 200 and reply == {"ok": True, "removed": lower},
          f"{status} {reply}")
    check("the mapping is gone", wait_for(lambda: mappings() == []), str(mappings()))
    request("POST", "/midi/simulateEvent", PAD)
    time.sleep(0.3)
    check("the pad no longer toggles blackout", request("GET", "/state/app")[1].get("isBlackout") is True
          and receiver.slots(1, 3) == [0, 0, 0], str(receiver.slots(1, 3)))

    # The recent events: the newest ten, newest first.
    for value in range(12):
        status, _ = request("POST", "/midi/simulateEvent",
                            {"type": "controlChange", "controller": 20, "value": value, "source": f"Desk {value}"})
    _, midi = request("GET", "/state/midi")
    recent = midi.get("recentEvents", [])
    check("GET /state/midi lists 10 recent events", len(recent) == 10, str(len(recent)))
    check("newest first", [e.get("event") for e in recent] == [f"CC20 ch1 = {v}" for v in range(11, 1, -1)]
          and [e.get("source") for e in recent] == [f"Desk {v}" for v in range(11, 1, -1)], str(recent)[:400])
    stamps = [e.get("timestamp", 0) for e in recent]
    check("timestamps are seconds since 1970, newest first",
          all(abs(s - time.time()) < 120 for s in stamps) and stamps == sorted(stamps, reverse=True), str(stamps))


def jack_server_running():
    for comm in glob.glob("/proc/[0-9]*/comm"):
        try:
            with open(comm) as f:
                if f.read().strip() in ("jackd", "jackdbus", "pipewire"):
                    return True
        except OSError:
            pass
    return False


def start_checks(instance):
    # Input opens through the ALSA sequencer or else a running JACK server; a machine with neither
    # has no MIDI system.
    request = instance.request
    has_midi_system = os.path.exists("/dev/snd/seq") or jack_server_running()
    status, reply = request("POST", "/midi/start")
    _, midi = request("GET", "/state/midi")
    listening = reply.get("isListening")
    if has_midi_system:
        print(f"note: this machine has a MIDI system; /midi/start answered {status} {reply}, "
              f"lastError {midi.get('lastError')!r}", flush=True)
    else:
        check("without a MIDI system start answers not listening",
              status == 200 and reply == {"ok": True, "isListening": False}, f"{status} {reply}")
    if listening is False:
        check("GET /state/midi shows why", midi.get("isListening") is False
              and isinstance(midi.get("lastError"), str) and midi["lastError"] != "", str(midi.get("lastError")))
    else:
        check("GET /state/midi shows it listening", midi.get("isListening") is True, str(midi))
    status, reply = request("POST", "/midi/stop")
    check("POST /midi/stop", status == 200 and reply == {"ok": True, "isListening": False}, f"{status} {reply}")


def navigation_checks(instance):
    request = instance.request
    _, app = request("GET", "/state/app")
    check("no section is open at first", app.get("activeSection") is None, str(app.get("activeSection")))
    status, reply = request("POST", "/nav/toggleSection", {"section": "cues"})
    check("toggleSection cues", status == 200 and reply.get("activeSection") == "cues", f"{status} {reply}")
    _, app = request("GET", "/state/app")
    check("GET /state/app shows the cues section", app.get("activeSection") == "cues", str(app.get("activeSection")))
    request("POST", "/nav/toggleSection", {"section": "cues"})
    _, app = request("GET", "/state/app")
    check("toggling cues again closes it", app.get("activeSection") is None, str(app.get("activeSection")))


def run_on_artnet(binary, checks):
    """Runs `checks(instance, receiver)` on a persistent instance that opens a show the guest
    owns, with an Art-Net receiver on the standard port; exits with the checks' outcome."""
    try:
        receiver = ArtNetReceiver()
    except OSError as error:
        print(f"skipped: port {ARTNET_PORT} is taken ({error})")
        raise SystemExit(0)
    with tempfile.TemporaryDirectory() as home:
        velumbra_e2e.seed_guest_show(home, SHOW_ID)
        instance = Instance(binary, home, persistent=True)
        instance.start()
        try:
            checks(instance, receiver)
        finally:
            instance.stop()
            receiver.close()
    failures = velumbra_e2e.failures
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)


def run(binary):
    try:
        receiver = ArtNetReceiver()
    except OSError as error:
        print(f"skipped: port {ARTNET_PORT} is taken ({error})")
        raise SystemExit(0)
    with tempfile.TemporaryDirectory() as home:
        velumbra_e2e.seed_guest_show(home, SHOW_ID)
        instance = Instance(binary, home, persistent=True)
        instance.start()
        try:
            midi_checks(instance, receiver)
            start_checks(instance)
            navigation_checks(instance)
        finally:
            instance.stop()
            receiver.close()
    failures = velumbra_e2e.failures
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)


if __name__ == "__main__":
    run(sys.argv[1])
