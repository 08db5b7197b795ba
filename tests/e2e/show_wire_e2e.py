#!/usr/bin/python3
"""What goes out after a restart, a show switch and a blackout, on the wire: a persistent headless
instance signed in as its local guest, its show's sACN output to a receiver on 127.0.0.1:5568.

- "Get Started" plays its program; stopped, the rig is dark; the instance stops and starts again on
  the same home: from the first frame, and for 4 s, no intensity channel of the rig is lit.
- The rig lit under a 50 % master, then a new empty show with its own output: nothing of the first
  show goes out, and the master is full there; back in the first show its look returns under its
  own master, never above it.
- A program played, blackout, the program stopped, Restore: its fixtures stay dark.

Run: tests/e2e/show_wire_e2e.py build/velumbra (ctest "e2e_show_wire"); prints each check, exits
1 on a failure. Skipped (exit 0) when port 6454 or 5568 is taken on this machine.
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velumbra_e2e  # noqa: E402
from velumbra_e2e import Instance, check  # noqa: E402
from dmx_output_e2e import Receiver, wait_for  # noqa: E402

SACN = ("sacn", 1)
COLOUR_TYPES = {"red", "green", "blue", "white", "amber", "uv", "laserRed", "laserGreen", "laserBlue"}


def current_show(instance):
    return instance.request("GET", "/state/shows")[1].get("currentShowId")


def intensity_slots(instance):
    """The rig's intensity channels in universe 1 (1-based): each fixture's dimmers, or its colour
    channels when it has none; what the operator sees as light."""
    fixtures = instance.request("GET", "/state/fixtures")[1]["fixtures"]
    profiles = {p["id"]: p for p in instance.request("GET", "/state/profiles")[1]["profiles"]}
    slots = set()
    for fixture in fixtures:
        if fixture["universe"] != 1:
            continue
        profile = profiles[fixture["profileId"]]
        channels = profile["channels"]
        for mode in profile.get("modes") or []:
            if mode["id"] == fixture.get("selectedModeId") or (not fixture.get("selectedModeId") and mode["isDefault"]):
                channels = mode["channels"]
        dimmers = [c["index"] for c in channels if c["type"] == "dimmer"]
        for index in dimmers or [c["index"] for c in channels if c["type"] in COLOUR_TYPES]:
            slots.add(fixture["dmxAddress"] + index)
    return sorted(slots)


def lit(data, slots):
    return [(slot, data[slot - 1]) for slot in slots if data[slot - 1] > 0]


def packets_since(receiver, mark):
    with receiver.lock:
        return [(t, data) for t, key, data in receiver.history[mark:] if key == SACN]


def add_output(instance):
    status, reply = instance.request("POST", "/output/addSACN", {"universe": 1, "unicastHost": "127.0.0.1"})
    check("the show's sACN output is added", status == 200, f"{status} {reply}")


def new_show(instance, name):
    status, reply = instance.request("POST", "/shows/create", {"name": name})
    show = reply.get("showId")
    check(f"show {name} created and current", status == 200 and wait_for(lambda: current_show(instance) == show, 10),
          f"{status} {reply}")
    return show


def quick_start(instance):
    status, reply = instance.request("POST", "/system/quickStart", {})
    check("quick start", status == 200, f"{status} {reply}")
    check("the starter rig is patched",
          wait_for(lambda: len(instance.request("GET", "/state/fixtures")[1]["fixtures"]) >= 8, 10))
    time.sleep(0.5)  # the store has the rig before the restart


def stays_dark(receiver, mark, slots, seconds, name):
    """Every packet from the first one after `mark` on, for `seconds`, leaves `slots` dark."""
    check(f"{name}: packets arrive", wait_for(lambda: packets_since(receiver, mark), 15))
    first = packets_since(receiver, mark)[0][0] if packets_since(receiver, mark) else time.time()
    while time.time() < first + seconds:
        time.sleep(0.1)
    bad = [(round(t - first, 3), lit(data, slots)) for t, data in packets_since(receiver, mark) if lit(data, slots)]
    check(f"{name}: nothing lit for {seconds} s", not bad, f"{len(bad)} lit packets, first {bad[:2]}")


def checks(instance, receiver):
    request = instance.request
    check("the guest is signed in",
          wait_for(lambda: request("GET", "/state/shows")[1].get("currentUserId"), 10))
    first = new_show(instance, "Wire One")
    add_output(instance)
    quick_start(instance)
    slots = intensity_slots(instance)
    check("the starter rig has intensity channels", len(slots) >= 8, str(slots))
    check("Get Started lights the rig",
          wait_for(lambda: lit(receiver.slots(SACN, 1, 512) or [0] * 512, slots), 5))
    request("POST", "/scenes/deactivate", {})
    stays_dark(receiver, receiver.mark(), slots, 1.0, "after Get Started and Stop")
    time.sleep(0.5)  # the store has the stopped look before the restart

    # Restart on the same home: the dark rig comes back dark from the first frame.
    mark = receiver.mark()
    instance.restart()
    check("the first show is current again", wait_for(lambda: current_show(instance) == first, 15))
    stays_dark(receiver, mark, slots, 4.0, "after a restart")

    # The rig lit under a 50 % master.
    fixtures = request("GET", "/state/fixtures")[1]["fixtures"]
    for fixture in fixtures:
        request("POST", "/dmx/setFixtureColor", {"fixtureId": fixture["id"], "r": 255, "g": 0, "b": 0})
    request("POST", "/dmx/setGlobalIntensity", {"intensity": 0.5})
    check("the first show is lit under its master",
          wait_for(lambda: (receiver.slots(SACN, 1, 512) or [0] * 512)[slots[0] - 1] == 127, 5),
          str(lit(receiver.slots(SACN, 1, 512) or [0] * 512, slots)))
    look = receiver.slots(SACN, 1, 512)

    # A new empty show with its own output: nothing of the first show.
    second = new_show(instance, "Wire Two")
    time.sleep(0.3)  # the first show's output has sent its last packet
    mark = receiver.mark()
    add_output(instance)
    stays_dark(receiver, mark, range(1, 513), 2.0, "a new empty show")
    check("the master is full in the new show", request("GET", "/state/app")[1].get("globalIntensity") == 1.0,
          str(request("GET", "/state/app")[1].get("globalIntensity")))

    # Back to the first show: its look under its own master, never above it on the way.
    mark = receiver.mark()
    status, reply = request("POST", "/shows/setCurrent", {"showId": first})
    check("back to the first show", status == 200, f"{status} {reply}")
    check("its look is back", wait_for(lambda: receiver.slots(SACN, 1, 512) == look, 10),
          str(lit(receiver.slots(SACN, 1, 512) or [0] * 512, slots)))
    above = [(round(t, 3), data[s - 1]) for t, data in packets_since(receiver, mark) for s in slots if data[s - 1] > 127]
    check("no frame above its master on the way back", not above, str(above[:4]))
    check("its master is back", request("GET", "/state/app")[1].get("globalIntensity") == 0.5)

    # Blackout, Stop, Restore: the stopped program's fixtures stay dark.
    new_show(instance, "Wire Three")
    add_output(instance)
    quick_start(instance)
    programs = request("GET", "/state/scenes")[1].get("sceneConfigs", [])
    program = next((p["id"] for p in programs if p.get("name") == "Color Cycle"), None)
    check("the starter program is stored", program is not None, str([p.get("name") for p in programs]))
    request("POST", "/scenes/activate", {"id": program})
    check("the program lights the rig",
          wait_for(lambda: lit(receiver.slots(SACN, 1, 512) or [0] * 512, slots), 5))
    request("POST", "/dmx/toggleBlackout", {})
    check("blackout is dark", wait_for(lambda: not lit(receiver.slots(SACN, 1, 512), slots), 5))
    request("POST", "/scenes/deactivate", {})
    request("POST", "/dmx/toggleBlackout", {})
    check("Restore", request("GET", "/state/app")[1].get("isBlackout") is False)
    stays_dark(receiver, receiver.mark(), slots, 2.0, "the stopped program after Restore")
    del second


def run(binary):
    try:
        receiver = Receiver()
    except OSError as error:
        print(f"skipped: port 6454 or 5568 is taken ({error})")
        raise SystemExit(0)
    with tempfile.TemporaryDirectory() as home:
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


if __name__ == "__main__":
    run(sys.argv[1])
