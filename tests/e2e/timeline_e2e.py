#!/usr/bin/python3
"""The show-timeline routes from outside: a headless instance with a current show and two pars,
Art-Net to a receiver on 127.0.0.1:6454, two tracks holding a red and a blue program clip, the
timeline played (the fade and the clip boundary seen on the wire), paused, sought, stopped, a
muted track, a scene program taking over, and the hostile bodies.

Run: tests/e2e/timeline_e2e.py build/velumbra (ctest "e2e_timeline"); prints each check, exits 1
on a failure. Skipped (exit 0) when port 6454 is taken on this machine.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import check, hostile  # noqa: E402
from midi_navigation_e2e import run_on_artnet, wait_for  # noqa: E402
from programs_cues_e2e import PAR, follow, linear_fade, program, slot_of, step  # noqa: E402

RED = program("red", [step("a", 0, 600000, dimmer=255, red=255)])
BLUE = program("blue", [step("a", 0, 600000, dimmer=255, blue=255)])


def timeline(instance):
    return instance.request("GET", "/state/timeline")[1]


def hostile_checks(instance, track):
    braced = "{" + track + "}"
    many = ["par-a"] * 10001
    base = {"trackId": track, "sceneConfigId": "red", "startMs": 0, "durationMs": 1000}
    for name, path, body, error in [
            ("addTrack of 10,001 fixtures", "/timeline/addTrack", {"fixtureIds": many}, "Missing or invalid 'fixtureIds': at most 10000 entries"),
            ("addTrack unknown fixture", "/timeline/addTrack", {"fixtureIds": ["../x"]}, "Fixture not found: ../x"),
            ("trackId ../x", "/timeline/renameTrack", {"trackId": "../x", "name": "x"}, "Invalid trackId: ../x"),
            ("braced trackId", "/timeline/removeTrack", {"trackId": braced}, "Invalid trackId: " + braced),
            ("trackId a number", "/timeline/setTrackMuted", {"trackId": 5}, "Missing or invalid 'trackId'"),
            ("startMs 2^62", "/timeline/addClip", dict(base, startMs=2 ** 62), "Missing or invalid 'startMs'"),
            ("durationMs 2^62", "/timeline/addClip", dict(base, durationMs=2 ** 62), "Missing or invalid 'durationMs'"),
            ("durationMs 0", "/timeline/addClip", dict(base, durationMs=0), "durationMs must be > 0"),
            ("durationMs a string", "/timeline/addClip", dict(base, durationMs="1000"), "Missing or invalid 'durationMs'"),
            ("unknown program", "/timeline/addClip", dict(base, sceneConfigId="../x"), "Scene not found: ../x"),
            ("clipId ../x", "/timeline/updateClip", {"clipId": "../x"}, "Invalid clipId: ../x"),
            ("braced clipId", "/timeline/removeClip", {"clipId": braced}, "Invalid clipId: " + braced),
            ("seek 2.5", "/timeline/seek", {"ms": 2.5}, "Missing or invalid 'ms'")]:
        before = timeline(instance)
        hostile(instance, name, "POST", path, 400, body=body, expect_error=error)
        check(f"{name}: the timeline is unchanged", timeline(instance) == before)


def checks(instance, receiver):
    request = instance.request
    check("the show opens on the main screen",
          wait_for(lambda: request("GET", "/state/app")[1].get("currentScreen") == "main", 10),
          str(request("GET", "/state/app")[1]))
    for name, address in (("Par A", 1), ("Par B", 8)):
        status, reply = request("POST", "/fixtures/add", {"name": name, "profileId": PAR, "dmxAddress": address})
        check(f"{name} added", status == 200, str(reply))
    ids = {f["name"]: f["id"] for f in request("GET", "/state/fixtures")[1]["fixtures"]}
    status, _ = request("POST", "/output/addArtNet", receiver.output())
    check("Art-Net output added", status == 200)
    for config in (RED, BLUE):
        request("POST", "/scenes/save", {"config": config})
    check("the programs are listed", wait_for(
        lambda: len([c for c in request("GET", "/state/scenes")[1]["sceneConfigs"] if not c.get("isBuiltIn")]) == 2))
    check("the timeline has been read", wait_for(lambda: request("POST", "/timeline/clear")[0] == 200, 10))

    status, reply = request("POST", "/timeline/addTrack", {"name": "Reds", "fixtureIds": [ids["Par A"]]})
    check("track Reds", status == 200 and reply.get("trackCount") == 1, str(reply))
    reds = reply.get("trackId", "")
    status, reply = request("POST", "/timeline/addTrack", {"name": "Blues", "fixtureIds": [ids["Par B"]]})
    blues = reply.get("trackId", "")
    check("track Blues", status == 200 and reply.get("trackCount") == 2 and blues != reds, str(reply))
    hostile_checks(instance, reds)
    for track, config, start, length in ((reds, "red", 0, 2000), (blues.lower(), "blue", 2000, 4000)):
        status, reply = request("POST", "/timeline/addClip", {"trackId": track, "sceneConfigId": config,
                                                              "startMs": start, "durationMs": length, "fadeInMs": 1000})
        check(f"{config} clip added", status == 200 and len(reply.get("clipId", "")) == 36, str(reply))
    state = timeline(instance)
    check("GET /state/timeline holds both clips", [len(t["clips"]) for t in state["tracks"]] == [1, 1]
          and state["tracks"][1]["clips"][0]["startMs"] == 2000 and state["conflictingFixtureIds"] == [], str(state))

    mark = receiver.mark()
    status, reply = request("POST", "/timeline/play")
    check("play", status == 200 and reply.get("isPlaying") is True, str(reply))
    seen = follow(receiver, mark, lambda slots: slots[1] == 255)
    red = slot_of(seen, 2)
    check("red ramps with its fade", linear_fade(red, 0, 255, 1.0), str(red[::6]))
    # Across the boundary at 2 s: red ends at once, blue fades in over a second.
    both = follow(receiver, mark, lambda slots: slots[10] == 255, 6.0)[len(seen):]
    red_gone = next((t for t, slots in both if slots[1] == 0), None)
    first_blue = next((t for t, slots in both if slots[10] > 0), None)
    check("red ends at the clip boundary as blue starts", first_blue is not None and red_gone is not None
          and abs(first_blue - red_gone) < 0.15, f"{red_gone} {first_blue}")
    blue = slot_of(both, 11)
    check("blue ramps with its fade", linear_fade(blue, 0, 255, 1.0), str(blue[::6]))
    check("hasActiveLayers while a clip plays", timeline(instance).get("hasActiveLayers") is True)

    status, reply = request("POST", "/timeline/pause")
    check("pause", reply.get("isPaused") is True, str(reply))
    held = reply.get("positionMs")
    time.sleep(0.4)
    check("paused, the position holds", timeline(instance).get("positionMs") == held)
    status, reply = request("POST", "/timeline/seek", {"ms": 1500})
    check("seek to 1500", reply == {"ok": True, "positionMs": 1500}, str(reply))
    request("POST", "/timeline/play")
    check("resumed at 1500 red is full and blue dark",
          wait_for(lambda: receiver.slots(1, 4) == [255, 255, 0, 0] and receiver.slots(11, 1) == [0], 2),
          str(receiver.slots(1, 14)))
    status, reply = request("POST", "/timeline/stop")
    state = timeline(instance)
    check("stop", reply == {"ok": True, "isPlaying": False} and state["positionMs"] == 0
          and state["isPlaying"] is False and state["hasActiveLayers"] is False, f"{reply} {state}")
    check("stopped, the wire goes dark", wait_for(lambda: receiver.slots(1, 14) == [0] * 14, 2),
          str(receiver.slots(1, 14)))

    request("POST", "/timeline/setTrackMuted", {"trackId": reds, "muted": True})
    request("POST", "/timeline/play")
    time.sleep(1.2)
    check("a muted track plays nothing", receiver.slots(1, 4) == [0, 0, 0, 0], str(receiver.slots(1, 14)))
    status, _ = request("POST", "/scenes/activate", {"id": "red"})
    check("a scene program stops the timeline", timeline(instance).get("isPlaying") is False)

    request("POST", "/timeline/play")
    status, reply = request("POST", "/timeline/clear")
    state = timeline(instance)
    check("clear stops and empties the timeline", reply == {"ok": True} and state["tracks"] == []
          and state["durationMs"] == 60000 and state["snapGridMs"] == 250 and "bpm" not in state
          and state["isPlaying"] is False, str(state))


if __name__ == "__main__":
    run_on_artnet(sys.argv[1], checks)
