#!/usr/bin/python3
"""The fixture and stage-layout routes from outside: a headless instance (kept on disk) patched
and staged over the bridge, what the state routes show of it, a new fixture lit on sACN to a
receiver on 127.0.0.1:5568, the hostile bodies, and the same layout after a restart.

Run: tests/e2e/fixture_layout_e2e.py build/velumbra (ctest "e2e_fixture_layout"); prints each
check, exits 1 on a failure. The sACN check is skipped when port 5568 is taken.
"""
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velumbra_e2e  # noqa: E402
from velumbra_e2e import Instance, check, hostile  # noqa: E402

STROBE = "blitzkern-ledstrobe-960"  # "LED Strobe 960", 6 channels
PAR = "lumora-par-7x10-rgb"         # "PAR 7x10 RGB", 7 channels: dimmer, red, green, blue...


def sacn_receiver():
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 5568))
        s.settimeout(0.2)
        return s
    except OSError:
        return None


def sacn_slots(receiver, first, count, timeout=5.0):
    """Slots first..first+count-1 of the newest sACN data packet of universe 1 within the time."""
    deadline = time.monotonic() + timeout
    latest = None
    while time.monotonic() < deadline:
        try:
            packet = receiver.recv(2048)
        except socket.timeout:
            if latest is not None:
                return latest
            continue
        # Other tests on this machine may send other universes to the same port.
        if (len(packet) >= 126 and packet[4:16] == b"ASC-E1.17\0\0\0" and packet[125] == 0
                and int.from_bytes(packet[113:115], "big") == 1):
            latest = list(packet[126 + first - 1:126 + first - 1 + count])
    return latest


def active_layout(instance):
    _, reply = instance.request("GET", "/state/layouts")
    for layout in reply["layouts"]:
        if layout["id"] == reply["activeLayoutId"]:
            return layout
    return None


def checks(instance, receiver):
    request = instance.request
    status, _ = request("POST", "/layouts/create", {"name": "Main stage"})
    check("layout created", status == 200)
    for profile, x in [(STROBE, 0.2), (STROBE, 0.5), (PAR, 0.8)]:
        status, reply = request("POST", "/fixtures/addAtPosition", {"profileId": profile, "x": x, "y": 0.3})
        check(f"addAtPosition {profile}", status == 200, str(reply))
    _, fixtures = request("GET", "/state/fixtures")
    by_name = {f["name"]: f for f in fixtures["fixtures"]}
    check("names and addresses", sorted(by_name) == ["LED 1", "LED 2", "PAR 1"]
          and [by_name[n]["dmxAddress"] for n in ("LED 1", "LED 2", "PAR 1")] == [1, 7, 13], str(by_name))
    layout = active_layout(instance)
    positions = layout["fixturePositions"] if layout else {}
    check("positions stored", all(by_name[n]["id"] in positions for n in by_name), str(layout)[:300])

    status, truss = request("POST", "/layouts/addElement", {"type": "trussStraight", "x": 0, "z": -2})
    check("truss added", status == 200 and truss["type"] == "trussStraight", str(truss))
    status, _ = request("POST", "/layouts/mountFixture", {"fixtureId": by_name["PAR 1"]["id"], "elementId": truss["id"]})
    check("par mounted", status == 200)
    status, _ = request("POST", "/layouts/updateElement", {"id": truss["id"], "width": 4})
    layout = active_layout(instance)
    element = [e for e in layout["stageElements"] if e["id"] == truss["id"]][0]
    check("the truss lists the mount and is 4 m wide",
          element["mountedFixtureIds"] == [by_name["PAR 1"]["id"]] and element["width"] == 4, str(element))

    # A new fixture lit over the bridge shows at its channels on sACN.
    if receiver:
        request("POST", "/output/addSACN", {"universe": 1, "unicastHost": "127.0.0.1"})
        request("POST", "/dmx/setFixtureColor", {"fixtureId": by_name["PAR 1"]["id"], "r": 255, "g": 0, "b": 128})
        slots = sacn_slots(receiver, 14, 3)
        check("the new par's colour on sACN", slots == [255, 0, 128], str(slots))
    else:
        print("note: port 5568 taken, the sACN check is skipped")

    # Auto layout moves the fixtures.
    before = {k: (v["x"], v["y"]) for k, v in active_layout(instance)["fixturePositions"].items()}
    status, _ = request("POST", "/layouts/autoLayout", {})
    after = {k: (v["x"], v["y"]) for k, v in active_layout(instance)["fixturePositions"].items()}
    check("autoLayout moves the fixtures", status == 200 and after != before, f"{before} -> {after}")

    # Hostile bodies: the routes' messages, nothing changed.
    for name, path, body, error in [
            ("update id ../x", "/fixtures/update", {"fixtureId": "../x", "name": "x"}, "Fixture not found: ../x"),
            ("update id empty", "/fixtures/update", {"fixtureId": ""}, "Fixture not found: "),
            ("update id 1 MiB", "/fixtures/update", {"fixtureId": "x" * 1000000}, "Fixture not found: " + "x" * 1000000),
            ("addGroup 10,001 ids", "/fixtures/addGroup", {"name": "G", "fixtureIds": ["a"] * 10001},
             "Missing or invalid 'fixtureIds': at most 10000 entries"),
            ("addElement TRUSS", "/layouts/addElement", {"type": "TRUSS"},
             "Unknown element type 'TRUSS'. Valid: floorSection, trussStraight, trussCorner, trussTee, riser"),
            ("updateElement ../x", "/layouts/updateElement", {"id": "../x", "width": 2}, "Stage element not found: ../x"),
            ("mountFixture wrong type", "/layouts/mountFixture", {"fixtureId": 5, "elementId": "x"},
             "Missing or invalid 'fixtureId'"),
            ("addAtPosition unknown profile", "/fixtures/addAtPosition", {"profileId": "../x"}, "Profile not found: ../x"),
            ("add name null", "/fixtures/add", {"name": None, "profileId": PAR, "dmxAddress": 1}, "Missing or invalid 'name'")]:
        hostile(instance, name, "POST", path, 400, body=body, expect_error=error)
    status, reply = request("POST", "/layouts/updateElement", {"id": truss["id"], "width": 1e39})
    element = [e for e in active_layout(instance)["stageElements"] if e["id"] == truss["id"]][0]
    check("width 1e39 counts as absent", status == 200 and element["width"] == 4, str(element))

    # After the debounce a restarted instance reads the same layout.
    time.sleep(1.0)
    kept = active_layout(instance)
    instance.restart()
    check("the layout survives a restart", active_layout(instance) == kept)


def run(binary):
    receiver = sacn_receiver()
    with tempfile.TemporaryDirectory() as home:
        instance = Instance(binary, home, persistent=True)
        instance.start()
        try:
            checks(instance, receiver)
        finally:
            instance.stop()
            if receiver:
                receiver.close()
    failures = velumbra_e2e.failures
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)


if __name__ == "__main__":
    run(sys.argv[1])
