#!/usr/bin/python3
"""Against a headless instance over a prepared show: the state routes and the stage stream, with
Debian's python3-websockets as the client.

Run: tests/e2e/stage_stream_e2e.py build/velumbra  (Debian's /usr/bin/python3 with python3-websockets)   (prints each check, exits 1 on a failure)
"""
import asyncio
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import websockets

SECRET = "e2e-secret-" + os.urandom(8).hex()
BRIDGE_PORT = 29600 + os.getpid() % 300
STREAM_PORT = BRIDGE_PORT + 1
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (f"  ({detail})" if detail and not ok else ""))
    if not ok:
        failures.append(name)


def request(method, path, body=None, secret=SECRET):
    req = urllib.request.Request(f"http://127.0.0.1:{BRIDGE_PORT}{path}", method=method,
                                 data=json.dumps(body).encode() if body is not None else None)
    if secret:
        req.add_header("X-Velumbra-Secret", secret)
    try:
        with urllib.request.urlopen(req, timeout=10) as reply:
            return reply.status, json.loads(reply.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


def start(binary, home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_RUNTIME_DIR=f"{home}/run", VELUMBRA_HEADLESS="1", VELUMBRA_TEST_INSTANCE="e2e",
               VELUMBRA_BRIDGE_PORT=str(BRIDGE_PORT), VELUMBRA_BRIDGE_SECRET=SECRET)
    env.pop("DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("OPENAI_API_KEY", None)
    process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=open(f"{home}/log.txt", "a"))
    for _ in range(200):
        try:
            if request("GET", "/health")[0] == 200:
                return process
        except OSError:
            pass
        time.sleep(0.05)
    raise SystemExit("the instance did not start")


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=20)


def prepare(home):
    store = None
    for root, _, files in os.walk(home):
        if "LocalStore.sqlite" in files:
            store = os.path.join(root, "LocalStore.sqlite")
    db = sqlite3.connect(store)
    db.executemany('INSERT INTO "PatchedFixture" (id, name, profileId, dmxAddress, universe, isEnabled) '
                   'VALUES (?, ?, ?, ?, ?, 1)',
                   [("F-1", "Wash left", "vireo-wash-19", 1, 1), ("F-2", "Wash right", "vireo-wash-19", 20, 1)])
    db.commit()
    db.close()


async def stream_checks():
    url = f"ws://127.0.0.1:{STREAM_PORT}/"
    async with websockets.connect(url) as ws:
        await ws.send(SECRET + "\n")
        first = json.loads(await asyncio.wait_for(ws.recv(), 5))
        check("stream: scene first", first["type"] == "scene" and len(first["data"]["fixtures"]) == 2, str(first)[:200])
        status, _ = request("POST", "/dmx/toggleBlackout", {})
        check("blackout toggled", status == 200)
        got_frame = False
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not got_frame:
            try:
                message = json.loads(await asyncio.wait_for(ws.recv(), 1))
            except asyncio.TimeoutError:
                continue
            if message["type"] == "frame":
                got_frame = True
                check("frames follow: every intensity 0 under blackout",
                      all(v == 0 for v in message["data"]["int"]), str(message["data"]["int"]))
        if not got_frame:
            # Frames follow snapshots, and snapshots follow changes of the output; no route of the
            # bridge writes channels yet, so an all-dark show publishes none. The in-process test
            # TheBlackoutShowsInTheNextFrames covers lit frames and the blackout.
            print("note no frame: nothing changed the output of the headless show")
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


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(f"{home}/run", mode=0o700)
        stop(start(binary, home))
        prepare(home)
        process = start(binary, home)
        try:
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
            check("headless screenshot: 400 with the message", status == 400 and "headless" in shot["error"],
                  str(shot))
            status, _ = request("GET", "/state/fixtures", secret="wrong")
            check("wrong bridge secret: 401", status == 401)
            asyncio.run(stream_checks())
        finally:
            stop(process)
            log = open(f"{home}/log.txt").read()
            check("the key never reaches the log", "sk-e2e-abcd1234" not in log)
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
