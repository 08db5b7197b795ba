#!/usr/bin/python3
"""Against a headless instance over a prepared show: the state routes and the stage stream, with
Debian's python3-websockets as the client.

Run: tests/e2e/stage_stream_e2e.py build/velumbra (Debian's /usr/bin/python3 with python3-websockets;
ctest "e2e_stage_stream"); prints each check, exits 1 on a failure.
"""
import asyncio
import json
import os
import sys
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import check, main  # noqa: E402

FIXTURES = [("F-1", "Wash left", "vireo-wash-19", 1, 1), ("F-2", "Wash right", "vireo-wash-19", 20, 1)]


async def next_frame(ws, accept, timeout=5):
    """The data of the first frame message `accept` takes within the time, else None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            message = json.loads(await asyncio.wait_for(ws.recv(), 1))
        except asyncio.TimeoutError:
            continue
        if message["type"] == "frame" and accept(message["data"]):
            return message["data"]
    return None


async def stream_checks(instance):
    request = instance.request
    url = f"ws://127.0.0.1:{instance.stream_port}/"
    async with websockets.connect(url) as ws:
        await ws.send(instance.secret + "\n")
        first = json.loads(await asyncio.wait_for(ws.recv(), 5))
        check("stream: scene first", first["type"] == "scene" and len(first["data"]["fixtures"]) == 2, str(first)[:200])
        # A fixture lit over the bridge changes the output, so frames flow and show it.
        status, _ = request("POST", "/dmx/setFixtureColor", {"fixtureId": "F-1", "r": 255, "g": 0, "b": 128})
        check("fixture lit", status == 200)
        lit = await next_frame(ws, lambda data: any(v > 0 for v in data["int"]))
        check("frames arrive and show the lit fixture", lit is not None, "no lit frame within 5 s")
        status, _ = request("POST", "/dmx/toggleBlackout", {})
        check("blackout toggled", status == 200)
        dark = await next_frame(ws, lambda data: all(v == 0 for v in data["int"]))
        check("frames follow: every intensity 0 under blackout", dark is not None, "no dark frame within 5 s")
        request("POST", "/dmx/toggleBlackout", {})

    async with websockets.connect(url) as ws:
        await ws.send("wrong secret")
        try:
            await asyncio.wait_for(ws.recv(), 5)
            check("wrong first message closes without a word", False, "a message arrived")
        except websockets.ConnectionClosed:
            check("wrong first message closes without a word", True)

    started = time.monotonic()
    async with websockets.connect(url) as ws:
        try:
            await asyncio.wait_for(ws.recv(), 15)
            check("a silent client is closed after 10 s", False, "a message arrived")
        except websockets.ConnectionClosed:
            waited = time.monotonic() - started
            check("a silent client is closed after 10 s", 9.5 <= waited <= 12, f"{waited:.1f} s")

    for name, kwargs in [("foreign Origin", {"origin": "https://evil.example"}),
                         ("foreign Host", {"extra_headers": {"Host": "evil.example"}})]:
        try:
            async with websockets.connect(url, **kwargs):
                check(name + " refused", False, "connected")
        except websockets.InvalidStatusCode as error:
            check(name + " refused with 403", error.status_code == 403, str(error))
        except Exception as error:  # an older client may refuse a duplicate Host itself
            check(name + " refused", "403" in str(error), repr(error))


def checks(instance):
    request = instance.request
    status, fixtures = request("GET", "/state/fixtures")
    check("GET /state/fixtures lists the prepared show",
          [f["id"] for f in fixtures["fixtures"]] == ["F-1", "F-2"], str(fixtures))
    status, dmx = request("GET", "/state/dmx")
    check("GET /state/dmx: 512 values per universe",
          all(len(u["channels"]) == 512 for u in dmx["universes"]) and dmx["universeCount"] >= 1)
    request("POST", "/dmx/toggleBlackout", {})
    status, dmx = request("GET", "/state/dmx")
    check("all 0 after blackout", all(v == 0 for u in dmx["universes"] for v in u["channels"]))
    request("POST", "/dmx/toggleBlackout", {})
    status, visual = request("GET", "/state/visual")
    check("GET /state/visual summarises", status == 200 and visual["summary"].endswith("fixtures active")
          or visual.get("error") == "Visualization engine not running", str(visual))
    status, saved = request("POST", "/settings/setApiKey", {"key": "  sk-e2e-abcd1234 \n"})
    status, settings = request("GET", "/state/settings")
    check("key set, only last4 shown", settings["openAI"] == {"set": True, "last4": "1234", "fromEnv": False}
          and "sk-e2e" not in json.dumps(settings), str(settings))
    status, shot = request("GET", "/state/screenshot")
    check("headless screenshot: 400 with the message", status == 400 and "headless" in shot["error"], str(shot))
    status, _ = request("GET", "/state/fixtures", secret="wrong")
    check("wrong bridge secret: 401", status == 401)
    asyncio.run(stream_checks(instance))
    instance.stop()
    check("the key never reaches the log", "sk-e2e-abcd1234" not in instance.log())


if __name__ == "__main__":
    main(sys.argv[1], checks, fixtures=FIXTURES)
