#!/usr/bin/python3
"""The operator's road from outside: a headless instance with a current show patched over the
bridge, Art-Net to a receiver on 127.0.0.1:6454, scene programs saved until the show lists them, a
cue list of three cues played with GO and BACK (fades and the second cue's wait seen on the wire),
tap tempo stepping a program once per beat, and the playing program deleted.

Run: tests/e2e/programs_cues_e2e.py build/velumbra (ctest "e2e_programs_cues"); prints each check,
exits 1 on a failure. Skipped (exit 0) when port 6454 is taken on this machine.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import check, hostile  # noqa: E402
from midi_navigation_e2e import run_on_artnet, wait_for  # noqa: E402

PAR = "lumora-par-7x10-rgb"  # dimmer, red, green, blue, strobe, macro, speed
LONG = 600000  # a hold that outlasts the check


def step(step_id, fade_ms, hold_ms, **channels):
    return {"id": step_id, "fadeMs": fade_ms, "holdMs": hold_ms, "values": {"pars": dict(channels)}}


def program(program_id, steps, loop=False):
    return {"id": program_id, "schemaVersion": 2, "name": program_id,
            "fixtures": {"pars": {"profileId": PAR, "count": 3}}, "steps": steps,
            "createdAt": 808000000, "updatedAt": 808000000, "loop": loop}


AMBER = program("amber", [step("a", 1000, 2000, dimmer=255, red=255),
                          step("b", 1000, 1000, dimmer=255, red=255, green=128)], loop=True)
BLUE = program("blue", [step("a", 1000, 300, dimmer=255, blue=200)])
WHITE = program("white", [step("a", 500, LONG, dimmer=255, red=255, green=255, blue=255)])


def follow(receiver, mark, done, timeout=5.0):
    """(kernel time, slots 1-21) of every packet after `mark` up to the first whose slots satisfy
    `done`, waiting up to `timeout` s for it: the application's frames on its own time, however
    late this process samples them."""
    wait_for(lambda: receiver.slots(1, 21) is not None and done(receiver.slots(1, 21)), timeout)
    seen = receiver.since(mark, 1, 21)
    end = next((i for i, (_, slots) in enumerate(seen) if done(slots)), len(seen) - 1)
    return seen[:end + 1]


def slot_of(seen, slot):
    """(time, value) of one slot from `follow`."""
    return [(t, slots[slot - 1]) for t, slots in seen]


def linear_fade(seen, start, target, seconds):
    """True when the slot moves from `start` to `target` steadily, through several values in
    between, along a straight line over about `seconds`."""
    values = [v for _, v in seen]
    rising = target > start
    steady = all((b >= a) if rising else (b <= a) for a, b in zip(values, values[1:]))
    moving = [(t, v) for t, v in seen if v != start]
    if not steady or not moving or values[-1] != target:
        return False
    t0 = moving[0][0]
    between = [(t, v) for t, v in moving if v != target]
    if len({v for _, v in between}) < 5:
        return False
    span = abs(target - start)
    # The first value that moved was sent up to a frame after the fade began.
    return all(abs(v - (start + (target - start) * min((t - t0) / seconds, 1.0))) <= 0.3 * span + 12
               for t, v in between)


def active_config(instance):
    return instance.request("GET", "/state/playback")[1].get("activeConfigId")


def hostile_checks(instance):
    config = dict(AMBER, id="h")
    deep = []
    for _ in range(25):
        deep = [deep]
    huge = dict(config, name="x" * (1 << 20))
    legacy = {k: v for k, v in config.items() if k != "schemaVersion"}
    hostile(instance, "save of more than 1 MiB", "POST", "/scenes/save", 413, body={"config": huge})
    for bad in ("../x", "a/b", ""):
        hostile(instance, f"save with id {bad!r}", "POST", "/scenes/save", 400, body={"config": dict(config, id=bad)},
                expect_error="Invalid SceneConfig JSON: invalid id")
    hostile(instance, "save nested past 20 levels", "POST", "/scenes/save", 400, body={"config": dict(config, name=deep)})
    hostile(instance, "save without schemaVersion", "POST", "/scenes/save", 400, body={"config": legacy},
            expect_error="Invalid SceneConfig JSON: schemaVersion 1 is not supported (current: 2)")
    hostile(instance, "save with ISO dates", "POST", "/scenes/save", 400,
            body={"config": dict(config, createdAt="2026-12-14T10:00:00Z")})
    hostile(instance, "previewStep 2^63", "POST", "/scenes/previewStep", 400,
            body={"configId": "amber", "stepIndex": 2 ** 63}, expect_error="Missing or invalid 'stepIndex'")
    for path, body, error in [
            ("/scenes/delete", {"id": None}, "Missing or invalid 'id'"),
            ("/scenes/activate", {"id": 7}, "Missing or invalid 'id'"),
            ("/cues/create", {"name": ["Main"]}, "Missing or invalid 'name'"),
            ("/cues/addCue", {"listId": 5, "sceneConfigId": ""}, "Missing or invalid 'listId'"),
            ("/cues/jump", {"index": "1"}, "Missing or invalid 'index'"),
            ("/cues/moveCue", {"listId": "x", "cueId": "y", "dir": 0.5}, "Missing or invalid 'dir'"),
            ("/scenes/setBeatSync", {"mode": 1}, "Missing or invalid 'mode'"),
            ("/scenes/setBeatSync", {"mode": "EveryBeat"},
             "Invalid mode. Use: everyBeat, everyBar, everyNBeats (+n), off")]:
        hostile(instance, f"{path} {body}", "POST", path, 400, body=body, expect_error=error)


def checks(instance, receiver):
    request = instance.request
    check("the show opens on the main screen",
          wait_for(lambda: request("GET", "/state/app")[1].get("currentScreen") == "main", 10),
          str(request("GET", "/state/app")[1]))

    status, reply = request("POST", "/fixtures/add", {"name": "Par A", "profileId": PAR, "dmxAddress": 1})
    check("par added", status == 200, str(reply))
    for x in (0.3, 0.7):
        status, reply = request("POST", "/fixtures/addAtPosition", {"profileId": PAR, "x": x, "y": 0.4})
        check(f"par added at {x}", status == 200, str(reply))
    addresses = sorted(f["dmxAddress"] for f in request("GET", "/state/fixtures")[1]["fixtures"])
    check("three pars at 1, 8 and 15", addresses == [1, 8, 15], str(addresses))
    status, _ = request("POST", "/output/addArtNet", receiver.output())
    check("Art-Net output added", status == 200)
    check("the wire is dark", wait_for(lambda: receiver.slots(1, 21) == [0] * 21), str(receiver.slots(1, 21)))

    hostile_checks(instance)

    for config in (AMBER, BLUE, WHITE):
        status, reply = request("POST", "/scenes/save", {"config": config})
        check(f"save {config['id']}", status == 200 and reply == {"ok": True, "id": config["id"]}, f"{status} {reply}")

    def listed():
        # The show's own programs; the built-in ones are listed beside them.
        return sorted(c["id"] for c in request("GET", "/state/scenes")[1]["sceneConfigs"] if not c.get("isBuiltIn"))

    check("the show lists the programs", wait_for(lambda: listed() == ["amber", "blue", "white"]), str(listed()))

    status, reply = request("POST", "/cues/create", {"name": "Main"})
    check("cue list created", status == 200 and reply.get("cueCount") == 1, str(reply))
    list_id = reply.get("id", "")
    for body in ({"sceneConfigId": "amber", "name": "Warm", "loopCount": 0},
                 {"sceneConfigId": "blue", "name": "Cool", "waitTime": 1.5},
                 {"sceneConfigId": "white", "name": "Full"}):
        status, reply = request("POST", "/cues/addCue", dict(body, listId=list_id))
        check(f"cue {body['name']} added", status == 200 and len(reply.get("cueId", "")) == 36, str(reply))
    lists = request("GET", "/state/cues")[1]["cueLists"]
    cues = lists[0]["cues"] if lists else []
    check("GET /state/cues holds the three cues",
          [(c["number"], c["name"], c["sceneConfigId"], c["waitTime"]) for c in cues]
          == [(1, "Warm", "amber", 0), (2, "Cool", "blue", 1.5), (3, "Full", "white", 0)], str(cues))
    status, _ = request("POST", "/cues/activate", {"id": list_id})
    check("cue list activated", status == 200)

    # GO 1: amber's red fades in over 1 s on every par; 2 s later its second step adds green.
    mark = receiver.mark()
    request("POST", "/cues/go")
    seen = follow(receiver, mark, lambda slots: slots[1] == slots[8] == slots[15] == 255)
    red = slot_of(seen, 2)
    check("GO 1 fades red in linearly", linear_fade(red, 0, 255, 1.0), str(red[::6]))
    check("GET /state/playback shows amber", active_config(instance) == "amber")
    check("every par is red", seen and seen[-1][1] == [255, 255, 0, 0, 0, 0, 0] * 3, str(seen[-1:]))
    check("the second step adds green", wait_for(lambda: receiver.slots(3, 1) == [128], 4), str(receiver.slots(1, 7)))
    _, dmx = request("GET", "/state/dmx")
    check("GET /state/dmx follows", dmx["channels"][:4] == [255, 255, 128, 0], str(dmx["channels"][:7]))

    # GO 2: blue fades in; its program ends after 1.3 s and the queue follows on 1.5 s later.
    went = time.monotonic()
    mark = receiver.mark()
    request("POST", "/cues/go")
    seen = follow(receiver, mark, lambda slots: slots[3] == 200)
    blue = slot_of(seen, 4)
    check("GO 2 fades blue in linearly", linear_fade(blue, 0, 200, 1.0), str(blue[::6]))
    check("GET /state/playback shows blue", active_config(instance) == "blue")
    check("amber's red is gone", seen and seen[-1][1][1] == 0, str(seen[-1:]))
    check("the second cue waits", wait_for(lambda: active_config(instance) == "white", 8)
          and time.monotonic() - went >= 2.5, f"{time.monotonic() - went:.2f} s")
    check("the third cue is full white", wait_for(lambda: receiver.slots(1, 4) == [255, 255, 255, 255], 2),
          str(receiver.slots(1, 7)))

    # GO 3 at the last cue holds it; BACK returns to the second cue.
    request("POST", "/cues/go")
    time.sleep(0.3)
    check("GO at the last cue holds it", active_config(instance) == "white"
          and receiver.slots(1, 4) == [255, 255, 255, 255], str(receiver.slots(1, 7)))
    request("POST", "/cues/back")
    check("BACK plays the second cue again", active_config(instance) == "blue")
    check("blue is back on the wire", wait_for(lambda: receiver.slots(1, 4) == [255, 0, 0, 200], 3),
          str(receiver.slots(1, 7)))
    request("POST", "/cues/deactivate")

    # Beat sync: hold times no longer step amber; two taps 0.5 s apart give 120 BPM and a beat
    # clock that steps it once per beat.
    status, reply = request("POST", "/scenes/setBeatSync", {"mode": "everyBeat"})
    check("setBeatSync everyBeat", reply == {"ok": True, "beatSyncMode": "everyBeat"}, str(reply))
    request("POST", "/scenes/activate", {"id": "amber"})
    time.sleep(3.5)
    _, playback = request("GET", "/state/playback")
    check("without beats amber stays on its first step", playback.get("currentStepIndex") == 0
          and playback.get("beatSyncMode") == "everyBeat", str(playback))
    # The application takes each tap somewhere within its request, so the tempo lies between the
    # ones the longest and the shortest gap between the two requests give, however late they ran.
    first_sent = time.monotonic()
    request("POST", "/beat/tap")
    first_done = time.monotonic()
    time.sleep(0.5)
    second_sent = time.monotonic()
    _, tapped = request("POST", "/beat/tap")
    second_done = time.monotonic()
    slowest, fastest = 60 / (second_done - first_sent), 60 / max(second_sent - first_done, 0.001)
    check("two taps give a tempo", tapped.get("isRunning") is True
          and 0.98 * slowest <= (tapped.get("bpm") or 0) <= 1.02 * fastest,
          f"{tapped} for {slowest:.1f}...{fastest:.1f} BPM")
    check("the tap clock is the active source",
          wait_for(lambda: request("GET", "/state/bpm")[1].get("activeSource") == "tapTempo"))
    steps, changes, began = [], 0, time.monotonic()
    while time.monotonic() - began < 3.0:
        steps.append(request("GET", "/state/playback")[1].get("currentStepIndex"))
        changes += len(steps) > 1 and steps[-1] != steps[-2]
        time.sleep(0.05)
    beats = 3.0 / (60.0 / tapped.get("bpm", 120))
    check("one step per beat", abs(changes - beats) <= 2, f"{changes} steps for {beats:.1f} beats")
    status, reply = request("POST", "/beat/stop")
    check("tap tempo stopped", reply == {"ok": True, "isRunning": False}, str(reply))

    # Deleting the playing program stops it before the reply.
    request("POST", "/scenes/delete", {"id": "amber"})
    check("deleting the playing program stops it", active_config(instance) is None)
    check("the show no longer lists it", wait_for(lambda: listed() == ["blue", "white"]), str(listed()))


if __name__ == "__main__":
    run_on_artnet(sys.argv[1], checks)
