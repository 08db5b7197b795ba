#!/usr/bin/python3
"""The DMX and output routes from outside: a headless instance with three stored fixtures, Art-Net
and sACN outputs added over the bridge to receivers on 127.0.0.1 (ports 6454 and 5568), the bytes
they receive, the refused outputs, and the colour on the wire again after a restart.

Run: tests/e2e/dmx_output_e2e.py build/velumbra (ctest "e2e_dmx_output"); prints each check, exits
1 on a failure. Skipped (exit 0) when either port is taken on this machine.
"""
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velumbra_e2e  # noqa: E402
from velumbra_e2e import Instance, check, hostile, prepare, receive_stamped, stamped_socket  # noqa: E402

# Pars of 7 channels: dimmer, red, green, blue, strobe, program, speed.
FIXTURES = [("P-1", "Par 1", "lumora-par-7x10-rgb", 1, 1), ("P-2", "Par 2", "lumora-par-7x10-rgb", 8, 1),
            ("S-1", "Spot", "vireo-spot-230", 20, 1)]
ARTNET_PORT = 6454
SACN_PORT = 5568


class Receiver:
    """The newest DMX data per protocol and universe, with the time of each packet, and every
    packet with the time the kernel took it in (on loopback, when the application sent it)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.latest = {}      # (protocol, universe) -> 512 slots
        self.received = {}    # (protocol, universe) -> kernel time of the last packet
        self.history = []     # (kernel receive time, (protocol, universe), slots)
        self.sockets = []
        for port, parse in ((ARTNET_PORT, self.artnet), (SACN_PORT, self.sacn)):
            s = stamped_socket(port)
            self.sockets.append(s)
            threading.Thread(target=self.run, args=(s, parse), daemon=True).start()

    @staticmethod
    def artnet(packet):
        if packet[:8] != b"Art-Net\0" or int.from_bytes(packet[8:10], "little") != 0x5000:
            return None
        length = int.from_bytes(packet[16:18], "big")
        return ("artnet", int.from_bytes(packet[14:16], "little")), list(packet[18:18 + length])

    @staticmethod
    def sacn(packet):
        if len(packet) < 126 or packet[4:16] != b"ASC-E1.17\0\0\0" or packet[125] != 0:
            return None
        return ("sacn", int.from_bytes(packet[113:115], "big")), list(packet[126:])

    def run(self, s, parse):
        while True:
            try:
                packet, stamp = receive_stamped(s)
            except socket.timeout:
                continue
            except OSError:
                return
            parsed = parse(packet)
            if parsed:
                with self.lock:
                    self.latest[parsed[0]] = parsed[1]
                    self.received[parsed[0]] = stamp
                    self.history.append((stamp, parsed[0], bytes(parsed[1])))

    def slots(self, key, first, count):
        with self.lock:
            data = self.latest.get(key)
        return None if data is None else data[first - 1:first - 1 + count]

    def mark(self):
        """A place in the history, for `since`."""
        with self.lock:
            return len(self.history)

    def since(self, mark, key, slot):
        """(kernel time, value) of one slot in every packet of `key` after `mark`."""
        with self.lock:
            return [(t, data[slot - 1]) for t, k, data in self.history[mark:] if k == key]

    def last_packet(self, key):
        with self.lock:
            return self.received.get(key)

    def close(self):
        for s in self.sockets:
            s.close()


def wait_for(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def dmx_slots(instance, first, count, universe=0):
    _, dmx = instance.request("GET", "/state/dmx")
    return dmx["universes"][universe]["channels"][first - 1:first - 1 + count]


def checks(instance, receiver):
    request = instance.request
    artnet, sacn = ("artnet", 0), ("sacn", 1)

    status, added = request("POST", "/output/addArtNet", {"universe": 1, "host": "127.0.0.1", "broadcast": False})
    check("addArtNet answers its patchId",
          status == 200 and added == {"ok": True, "added": True, "patchId": "artnet.127.0.0.1.0.unicast", "universe": 1},
          str(added))
    status, added = request("POST", "/output/addSACN", {"universe": 1, "unicastHost": "127.0.0.1"})
    check("addSACN answers its patchId", status == 200 and added.get("patchId") == "sacn.127.0.0.1.1.p100"
          and added.get("multicastHost") == "239.255.0.1", str(added))
    status, universes = request("GET", "/state/output/universes")
    first = universes["universes"][0]["backends"] if status == 200 else []
    check("GET /state/output/universes lists both", len(first) == 2 and all(b["id"] for b in first), str(universes))

    request("POST", "/dmx/setFixtureColor", {"fixtureId": "P-2", "r": 255, "g": 0, "b": 128})
    for key in (artnet, sacn):
        check(f"setFixtureColor on {key[0]}",
              wait_for(lambda: receiver.slots(key, 9, 3) == [255, 0, 128]), str(receiver.slots(key, 8, 4)))
    check("setFixtureColor in GET /state/dmx", dmx_slots(instance, 9, 3) == [255, 0, 128], str(dmx_slots(instance, 8, 4)))

    request("POST", "/dmx/setChannel", {"address": 300, "value": 42})
    check("setChannel on Art-Net", wait_for(lambda: receiver.slots(artnet, 300, 1) == [42]))
    check("setChannel in GET /state/dmx", dmx_slots(instance, 300, 1) == [42])

    # A 2 s crossfade: one second after the first changed frame the slot is near the middle, and
    # it arrives at the target.
    request("POST", "/dmx/transition", {"duration": 2})
    mark = receiver.mark()
    request("POST", "/dmx/setChannel", {"address": 301, "value": 200})
    check("transition arrives", wait_for(lambda: receiver.slots(artnet, 301, 1) == [200], 5))
    seen = receiver.since(mark, artnet, 301)
    moved = next((t for t, v in seen if v != 0), None)
    middle = [(round(t - moved, 3), v) for t, v in seen if moved is not None and t - moved >= 1.0][:1]
    check("transition half way on the wire", middle and 40 <= middle[0][1] <= 160, f"{middle} of {seen[::10]}")
    check("transition arrives in GET /state/dmx", dmx_slots(instance, 301, 1) == [200])

    # Outputs a protocol cannot carry are refused and nothing is stored.
    hostile(instance, "Art-Net universe 70000", "POST", "/output/addArtNet", 400,
            body={"universe": 1, "host": "127.0.0.1", "artNetUniverse": 70000})
    hostile(instance, "sACN universe 0", "POST", "/output/addSACN", 400, body={"universe": 1, "sacnUniverse": 0})
    hostile(instance, "sACN universe 0 by default", "POST", "/output/addSACN", 400, body={"universe": 0})
    status, universes = request("GET", "/state/output/universes")
    check("refused outputs are not running", len(universes["universes"][0]["backends"]) == 2, str(universes))

    # Hostile bodies: the routes' messages, nothing changed.
    for name, path, body, error in [
            ("setFixtureColor fixtureId null", "/dmx/setFixtureColor", {"fixtureId": None, "r": 1, "g": 1, "b": 1},
             "Missing or invalid 'fixtureId'"),
            ("setFixtureColor r array", "/dmx/setFixtureColor", {"fixtureId": "P-1", "r": [1], "g": 1, "b": 1},
             "Missing or invalid 'r'"),
            ("setFixtureColor id ../../x", "/dmx/setFixtureColor", {"fixtureId": "../../x", "r": 1, "g": 1, "b": 1},
             "Fixture not found: ../../x"),
            ("setPanTilt id empty", "/dmx/setPanTilt", {"fixtureId": "", "pan": 0, "tilt": 0}, "Fixture not found: "),
            ("setLaserState id object", "/dmx/setLaserState", {"fixtureId": {"a": 1}}, "Missing or invalid 'fixtureId'"),
            ("setChannel address string", "/dmx/setChannel", {"address": "1", "value": 1}, "Missing or invalid 'address'"),
            ("setGlobalIntensity null", "/dmx/setGlobalIntensity", {"intensity": None},
             "Missing or invalid 'intensity' (number)"),
            ("transition array", "/dmx/transition", {"duration": [2]}, "Missing or invalid 'duration' (number)"),
            ("addArtNet host number", "/output/addArtNet", {"universe": 1, "host": 1}, "Missing or invalid 'host'"),
            ("removeBackend ../../x", "/output/removeBackend", {"universe": 1, "backendId": "../../x"},
             "Patch ../../x not found on universe 1")]:
        hostile(instance, name, "POST", path, 400, body=body, expect_error=error)
    hostile(instance, "a 1 MiB host", "POST", "/output/addArtNet", 400, body={"universe": 1, "host": "1" * 1048000})

    # Removing the Art-Net output ends its stream; sACN goes on.
    # Times are the kernel's: a tick under way may still send once after the reply.
    mark = receiver.mark()
    status, removed = request("POST", "/output/removeBackend", {"universe": 1, "backendId": "artnet.127.0.0.1.0.unicast"})
    removed_at = time.time()
    check("removeBackend", status == 200 and removed == {"ok": True, "removed": True}, str(removed))
    time.sleep(1.8)
    late = [round(t - removed_at, 3) for t, _ in receiver.since(mark, artnet, 1) if t > removed_at + 0.3]
    check("the Art-Net stream has ended", not late, f"sent {late} s after the reply")
    check("sACN still streams", time.time() - (receiver.last_packet(sacn) or 0) < 1.5)


def restart_checks(instance, receiver):
    # Let the look be kept, then stop and start again: the restoration run puts the colour back.
    time.sleep(2.0)
    instance.restart()
    check("after a restart the colour is restored", dmx_slots(instance, 9, 3) == [255, 0, 128],
          str(dmx_slots(instance, 8, 4)))
    # Outputs are kept per show on this computer; this headless instance has no show, so the
    # output is added again to see the restored colour on the wire.
    with receiver.lock:
        receiver.latest.clear()
    request = instance.request
    _, universes = request("GET", "/state/output/universes")
    if not universes["universes"][0]["backends"]:
        request("POST", "/output/addSACN", {"universe": 1, "unicastHost": "127.0.0.1"})
    check("after a restart the colour is on the wire again",
          wait_for(lambda: receiver.slots(("sacn", 1), 9, 3) == [255, 0, 128], 10),
          str(receiver.slots(("sacn", 1), 8, 4)))


def run(binary):
    try:
        receiver = Receiver()
    except OSError as error:
        print(f"skipped: port 6454 or 5568 is taken ({error})")
        raise SystemExit(0)
    with tempfile.TemporaryDirectory() as home:
        instance = Instance(binary, home, persistent=True)
        instance.start()
        instance.stop()
        prepare(home, FIXTURES)
        instance.start()
        try:
            checks(instance, receiver)
            restart_checks(instance, receiver)
        finally:
            instance.stop()
            receiver.close()
    failures = velumbra_e2e.failures
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)


if __name__ == "__main__":
    run(sys.argv[1])
