#!/usr/bin/python3
"""The semantic-test routes from outside: a headless instance puts a test fixture at a free
address, lights it by colour name (seen on sACN to a receiver on 127.0.0.1:5568 and in
"GET /state/dmx"), aims and moves it, keeps it alone in the visualisation when a fixture is
patched mid-test, darkens it on deactivate, and refuses the hostile bodies.

Run: tests/e2e/semantic_test_e2e.py build/velumbra (ctest "e2e_semantic_test"); prints each
check, exits 1 on a failure. The sACN check is skipped when port 5568 is taken.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velumbra_e2e  # noqa: E402
from velumbra_e2e import check, hostile  # noqa: E402
from fixture_layout_e2e import sacn_receiver, sacn_slots  # noqa: E402

PAR = "lumora-par-7x10-rgb"  # 7 channels: dimmer, red, green, blue...
SPOT = "vireo-spot-230"      # a moving head
LONG = "No fixture selected. Call /semantic-test/selectProfile first."


def dmx(instance, first, count):
    _, reply = instance.request("GET", "/state/dmx")
    return reply["channels"][first - 1:first - 1 + count]


def visual_ids(instance):
    _, reply = instance.request("GET", "/state/visual")
    return sorted(f["fixtureId"] for f in reply.get("activeFixtures", []) + reply.get("inactiveFixtures", []))


def checks(instance, receiver):
    request = instance.request
    # A patched fixture at the top of universe 1 pushes the test fixture below it.
    request("POST", "/fixtures/add", {"name": "Top", "profileId": PAR, "dmxAddress": 500})

    for name, path, body, error in [
            ("runPreset before a profile", "/semantic-test/runPreset", {"colorName": "red"}, LONG),
            ("selectProfile ../x", "/semantic-test/selectProfile", {"profileId": "../x"}, "Profile not found: ../x"),
            ("selectProfile empty id", "/semantic-test/selectProfile", {"profileId": ""}, "Profile not found: "),
            ("selectProfile id 5", "/semantic-test/selectProfile", {"profileId": 5}, "Missing or invalid 'profileId'")]:
        hostile(instance, name, "POST", path, 400, body=body, expect_error=error)

    status, chosen = request("POST", "/semantic-test/selectProfile", {"profileId": PAR})
    _, test = request("GET", "/state/semantic-test")
    check("selectProfile places the test fixture", status == 200 and test["isActive"]
          and test["selectedProfileId"] == PAR and test["position"] == chosen["position"], str(test)[:300])
    start = 500 - 7  # the highest start whose seven channels end before the patched par

    if receiver:
        request("POST", "/output/addSACN", {"universe": 1, "unicastHost": "127.0.0.1"})
    status, run = request("POST", "/semantic-test/runPreset", {"colorName": "Warm White", "intensity": 1})
    written = {e["channel"]: e["value"] for e in run.get("dmxValues", [])}
    check("runPreset writes warm white", status == 200 and len(written) >= 3, str(run))
    rgb = dmx(instance, start + 1, 3)
    check("warm white in GET /state/dmx", rgb == [255, 244, 229], str(rgb))
    if receiver:
        slots = sacn_slots(receiver, start + 1, 3)
        check("warm white on sACN", slots == [255, 244, 229], str(slots))
    else:
        print("note: port 5568 taken, the sACN check is skipped")

    # Patched mid-test: the visualisation keeps the test fixture alone.
    request("POST", "/fixtures/add", {"name": "Late", "profileId": PAR, "dmxAddress": 1})
    time.sleep(0.3)
    ids = visual_ids(instance)
    check("the test fixture alone in GET /state/visual", ids == ["semantic-test-fixture"], str(ids))

    # An aim, then a move, changes the pan bytes.
    status, chosen = request("POST", "/semantic-test/selectProfile", {"profileId": SPOT})
    status, aimed = request("POST", "/semantic-test/runPreset", {"aimX": 0.1, "aimY": 0.9})
    check("an aim reports panTilt", status == 200 and "panTilt" in aimed, str(aimed)[:300])
    _, test = request("GET", "/state/semantic-test")
    spot = [p for p in test["availableProfiles"] if p["id"] == SPOT][0]
    count = [m["channelCount"] for m in spot["modes"] if m["id"] == test["selectedModeId"]] or [0]
    spot_start = 500 - count[0]
    before = dmx(instance, spot_start, count[0])
    request("POST", "/semantic-test/setPosition", {"x": 0.9, "y": 0.1})
    after = dmx(instance, spot_start, count[0])
    check("setPosition changes the pan bytes", before != after, f"{before} -> {after}")

    for name, body, error in [
            ("stepIndex 2^63", {"stepIndex": 9223372036854775808}, "Missing or invalid 'stepIndex'"),
            ("stepIndex 12.5", {"stepIndex": 12.5}, "Missing or invalid 'stepIndex'"),
            ("stepIndex 0 without a sequence", {"stepIndex": 0}, "stepIndex 0 out of range (0..<0)")]:
        hostile(instance, name, "POST", "/semantic-test/applySequenceStep", 400, body=body, expect_error=error)
    hostile(instance, "10,001 colors", "POST", "/semantic-test/generateSequence", 400,
            body={"preset": "color_chase", "colors": ["red"] * 10001}, expect_error="Missing or invalid 'colors': at most 10000 entries")
    status, run = request("POST", "/semantic-test/runPreset", {"intensity": 1e39})
    check("intensity 1e39 counts as absent", status == 200, str(run))

    status, _ = request("POST", "/semantic-test/deactivate", {})
    footprint = dmx(instance, spot_start, count[0])
    _, test = request("GET", "/state/semantic-test")
    check("deactivate ends the test and darkens the footprint",
          status == 200 and not test["isActive"] and footprint == [0] * count[0], str(footprint))


def run(binary):
    receiver = sacn_receiver()
    try:
        velumbra_e2e.main(binary, lambda instance: checks(instance, receiver))
    finally:
        if receiver:
            receiver.close()


if __name__ == "__main__":
    run(sys.argv[1])
