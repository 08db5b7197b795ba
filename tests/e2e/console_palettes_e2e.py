#!/usr/bin/python3
"""The palette and virtual-console routes from outside: a headless instance with a current show,
a par and two moving heads in a group, Art-Net to a receiver on 127.0.0.1:6454; a Blackout
button, a master-intensity slider and an XY pad added and operated (their effect seen on the
wire and in GET /state/dmx), the console read back with live values, palettes kept, and the
hostile bodies.

Run: tests/e2e/console_palettes_e2e.py build/velumbra (ctest "e2e_console_palettes"); prints each
check, exits 1 on a failure. Skipped (exit 0) when port 6454 is taken on this machine.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import check, hostile  # noqa: E402
from midi_navigation_e2e import run_on_artnet, wait_for  # noqa: E402
from dmx_output_e2e import dmx_slots  # noqa: E402

PAR = "lumora-par-7x10-rgb"  # dimmer, red, green, blue...
HEAD = "vireo-wash-19"       # pan, pan fine, tilt, tilt fine first


def vc(instance):
    return instance.request("GET", "/state/vc")[1]


def sixteen(value):
    whole = int(value * 65535)
    return [whole >> 8, whole & 0xFF]


def near16(slots, value):
    """Two slots (coarse, fine) within one step of the 16-bit value."""
    return slots is not None and len(slots) == 2 and abs((slots[0] << 8 | slots[1]) - int(value * 65535)) <= 1


def hostile_checks(instance, button):
    braced = "{" + button + "}"
    short = button[:35]
    for name, path, body, error in [
            ("widgetId ../x", "/vc/trigger", {"widgetId": "../x"}, "VC widget not found: ../x"),
            ("braced widgetId", "/vc/updateWidget", {"widgetId": braced, "label": "x"}, "VC widget not found: " + braced),
            ("35-character widgetId", "/vc/removeWidget", {"widgetId": short}, "VC widget not found: " + short),
            ("widgetId a number", "/vc/moveWidget", {"widgetId": 5, "x": 0, "y": 0}, "Missing or invalid 'widgetId'"),
            ("bad widgetId before a missing value", "/vc/setSlider", {"widgetId": "../x"}, "VC widget not found: ../x"),
            ("value a string", "/vc/setSlider", {"widgetId": button, "value": "1"}, "Missing or invalid 'value' (number)"),
            ("move x 2.5", "/vc/moveWidget", {"widgetId": button, "x": 2.5, "y": 0}, "Missing or invalid 'x'"),
            ("type a list", "/vc/addWidget", {"type": ["button"]}, "Missing or invalid 'type'"),
            ("group ../x", "/vc/addWidget", {"type": "xyPad", "groupId": "../x"}, "Fixture group not found: ../x"),
            ("no space for 13x1", "/vc/addWidget", {"type": "button", "w": 13},
             "No free space on the console grid for a 13\u00d71 widget"),
            ("colour as strings", "/palettes/create",
             {"kind": "color", "name": "x", "color": {"r": "255", "g": "0", "b": "0"}},
             "color palette requires 'color' = {r,g,b}"),
            ("kind a number", "/palettes/create", {"kind": 1, "name": "x"}, "Missing 'kind'"),
            ("remove a built-in palette", "/palettes/remove", {"paletteId": "builtin-color-red"},
             "Built-in palette cannot be removed: builtin-color-red"),
            ("assign to ../x", "/palettes/assign",
             {"sceneId": "../x", "stepIndex": 0, "slotName": "s", "kind": "color"}, "Scene not found: ../x")]:
        before = (vc(instance), instance.request("GET", "/state/palettes")[1])
        hostile(instance, name, "POST", path, 400, body=body, expect_error=error)
        check(f"{name}: console and palettes unchanged",
              (vc(instance), instance.request("GET", "/state/palettes")[1]) == before)


def checks(instance, receiver):
    request = instance.request
    check("the show opens on the main screen",
          wait_for(lambda: request("GET", "/state/app")[1].get("currentScreen") == "main", 10),
          str(request("GET", "/state/app")[1]))
    for name, profile, address in (("Par", PAR, 1), ("Head L", HEAD, 20), ("Head R", HEAD, 40)):
        status, reply = request("POST", "/fixtures/add", {"name": name, "profileId": profile, "dmxAddress": address})
        check(f"{name} added", status == 200, str(reply))
    ids = {f["name"]: f["id"] for f in request("GET", "/state/fixtures")[1]["fixtures"]}
    status, reply = request("POST", "/fixtures/addGroup", {"name": "Heads", "fixtureIds": [ids["Head L"], ids["Head R"]]})
    group = reply.get("groupId", "")
    check("group of the two heads", status == 200 and group, str(reply))
    status, _ = request("POST", "/output/addArtNet", receiver.output())
    check("Art-Net output added", status == 200)
    check("the console has been read", wait_for(lambda: request("POST", "/vc/clear")[0] == 200, 10))

    status, reply = request("POST", "/vc/addWidget", {"type": "button", "label": "Blackout"})
    button = reply.get("widget", {}).get("id", "")
    check("Blackout button at 0,0", status == 200 and reply["widget"]["x"] == 0 and reply["widget"]["y"] == 0, str(reply))
    status, reply = request("POST", "/vc/addWidget", {"type": "slider"})
    slider = reply.get("widget", {}).get("id", "")
    check("master slider beside it", status == 200 and reply["widget"]["x"] == 2
          and reply["widget"]["action"] == {"slider": {"_0": "masterIntensity"}}, str(reply))
    status, reply = request("POST", "/vc/addWidget", {"type": "xyPad", "groupId": group, "x": 11, "y": 7})
    pad = reply.get("widget", {}).get("id", "")
    check("XY pad fitted into the corner", status == 200 and (reply["widget"]["x"], reply["widget"]["y"]) == (9, 5),
          str(reply))
    hostile_checks(instance, button)
    status, reply = request("POST", "/vc/addWidget", {"type": "button", "w": 2 ** 62, "x": 0, "y": 7})
    check("w 2^62 is placed as 32", status == 200 and reply["widget"]["w"] == 32 and reply["widget"]["x"] == 0,
          str(reply))
    request("POST", "/vc/removeWidget", {"widgetId": reply.get("widget", {}).get("id", "")})

    status, reply = request("POST", "/dmx/setGlobalColor", {"r": 200, "g": 100, "b": 50})
    check("the par lit", wait_for(lambda: receiver.slots(2, 3) == [200, 100, 50], 2), str(receiver.slots(1, 8)))
    status, reply = request("POST", "/vc/setSlider", {"widgetId": slider.lower(), "value": 0.5})
    check("setSlider answers the value as sent", reply == {"ok": True, "widgetId": slider, "value": 0.5}, str(reply))
    check("the master at 0.5 scales the dimmer and leaves the colour bytes",
          wait_for(lambda: receiver.slots(1, 4) == [127, 200, 100, 50], 2), str(receiver.slots(1, 8)))

    status, reply = request("POST", "/vc/setXY", {"widgetId": pad, "x": 0.75, "y": 0.25})
    check("setXY", reply == {"ok": True, "widgetId": pad, "x": 0.75, "y": 0.25}, str(reply))
    for start in (20, 40):
        check(f"the head at {start} takes 16-bit pan and tilt", wait_for(
            lambda: near16(receiver.slots(start, 2), 0.75) and near16(receiver.slots(start + 2, 2), 0.25), 2),
            f"{receiver.slots(start, 4)} want {sixteen(0.75) + sixteen(0.25)}")

    state = vc(instance)
    resolved = {r["widgetId"]: r for r in state.get("resolved", [])}
    check("GET /state/vc lists the three widgets", [w["id"] for w in state.get("widgets", [])] == [button, slider, pad]
          and len(state.get("pages", [])) == 1 and state.get("isEditMode") is False, str(state)[:400])
    check("the slider's live value", resolved.get(slider, {}).get("liveValue") == 0.5, str(resolved.get(slider)))
    xy = resolved.get(pad, {})
    check("the pad's live position and heads", xy.get("groupFixtureCount") == 2 and xy.get("subtitle") == "Heads"
          and abs(xy.get("liveXY", {}).get("x", 0) - 0.75) < 0.01 and abs(xy.get("liveXY", {}).get("y", 0) - 0.25) < 0.01,
          str(xy))
    check("the button's label", resolved.get(button, {}).get("label") == "Blackout", str(resolved.get(button)))

    status, reply = request("POST", "/vc/trigger", {"widgetId": button})
    check("trigger the Blackout button", reply == {"ok": True, "widgetId": button}, str(reply))
    # Blackout takes the light away and leaves the heads where they point (pan and tilt at 20 and 40).
    def dark_in_place(slots):
        light = [v for i, v in enumerate(slots, 1) if not (20 <= i < 24 or 40 <= i < 44)]
        return light == [0] * len(light) and all(
            near16(slots[start - 1:start + 1], 0.75) and near16(slots[start + 1:start + 3], 0.25) for start in (20, 40))
    check("blackout zeroes the received light and keeps the heads' position",
          wait_for(lambda: dark_in_place(receiver.slots(1, 60)), 2), str(receiver.slots(1, 60)))
    check("blackout zeroes the light in GET /state/dmx", dark_in_place(dmx_slots(instance, 1, 60)),
          str(dmx_slots(instance, 1, 60)))

    status, reply = request("POST", "/palettes/create",
                            {"kind": "color", "name": "Hot", "color": {"r": 300, "g": -5, "b": 12.7}})
    palette = reply.get("palette", {})
    check("colour palette clamped and truncated", status == 200 and palette.get("color") == {"r": 255, "g": 0, "b": 12},
          str(reply))
    listed = request("GET", "/state/palettes")[1]
    check("GET /state/palettes lists it", any(p["id"] == palette.get("id") for p in listed.get("palettes", []))
          and "lastError" not in listed, str(listed)[:300])


if __name__ == "__main__":
    run_on_artnet(sys.argv[1], checks)
