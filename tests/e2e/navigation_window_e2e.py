#!/usr/bin/python3
"""Navigation seen in the window: an instance runs windowed on a private Xvfb display with a
current show; "POST /nav/toggleSection" with "cues" opens the cue drawer, and the window picture of
"GET /state/screenshot" shows it beside the rail; toggling again takes it away.

Run: tests/e2e/navigation_window_e2e.py build/velumbra (ctest "e2e_navigation_window"); prints each
check, exits 1 on a failure. Skipped (exit 0) when Xvfb is not installed.
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velumbra_e2e  # noqa: E402
from velumbra_e2e import Instance, check  # noqa: E402

SHOW_ID = "e2e-window-show"
RAIL = 48


def start_xvfb():
    """A private display; Xvfb picks a free number and writes it to the pipe."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
                               pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        process.kill()
        raise SystemExit("Xvfb did not start")
    return process, ":" + number.decode().strip()


def decode_png(data):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    offset, idat, width, height, channels = 8, b"", 0, 0, 0
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        offset += 12 + length
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            if depth != 8 or color not in (2, 6):
                raise ValueError(f"unsupported PNG (depth {depth}, colour type {color})")
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def screenshot(instance):
    status, reply = instance.request("GET", "/state/screenshot", timeout=20)
    if status != 200 or reply.get("source") != "window":
        return None, reply
    return decode_png(base64.b64decode(reply["image"])), reply


def changed_share(first, second, x0, x1):
    """The share of pixels in the columns x0..x1 (of the middle rows) that differ clearly."""
    (_, height, a), (_, _, b) = first, second
    changed = total = 0
    for y in range(height // 4, height * 3 // 4, 2):
        for x in range(x0, x1, 2):
            total += 1
            if sum(abs(p - q) for p, q in zip(a[y][x], b[y][x])) > 24:
                changed += 1
    return changed / max(total, 1)


def window_checks(instance):
    request = instance.request
    check("the show opens on the main screen",
          wait_for(lambda: request("GET", "/state/app")[1].get("currentScreen") == "main", 20),
          str(request("GET", "/state/app")[1]))
    # The assistant column opens at launch; the drawer is measured beside the stage alone, which
    # keeps its least width only without the column.
    if request("GET", "/state/app")[1].get("showAIChat"):
        status, reply = request("POST", "/nav/toggleAIChat")
        check("the assistant column closes", status == 200 and reply.get("showAIChat") is False, f"{status} {reply}")
    shots = []
    check("the window can be captured", wait_for(lambda: shots.append(screenshot(instance)) or shots[-1][0] is not None, 20),
          str(shots[-1][1] if shots else ""))
    if not shots or shots[-1][0] is None:
        return
    first, reply = shots[-1]
    scale = first[0] / max(reply.get("width", first[0]), 1)
    band = (int((RAIL + 8) * scale), int((RAIL + 200) * scale))

    # The stage falls back to 2D once the web view has tried WebGL: wait for a still picture.
    latest = [first]

    def still():
        shot, _ = screenshot(instance)
        if shot is None:
            return False
        previous, latest[0] = latest[0], shot
        return changed_share(previous, shot, *band) < 0.02

    check("the window settles", wait_for(still, 30))
    before = latest[0]

    status, reply = request("POST", "/nav/toggleSection", {"section": "cues"})
    check("toggleSection cues", status == 200 and reply.get("activeSection") == "cues", f"{status} {reply}")
    _, app = request("GET", "/state/app")
    check("GET /state/app shows the cues section", app.get("activeSection") == "cues", str(app.get("activeSection")))
    shares = []

    def share_now():
        shot, _ = screenshot(instance)
        shares.append(changed_share(before, shot, *band) if shot else 0.0)
        return shares[-1]

    check("the screenshot shows the cue drawer beside the rail", wait_for(lambda: share_now() > 0.5, 10),
          f"{shares[-1]:.2f} of the band changed")

    request("POST", "/nav/toggleSection", {"section": "cues"})
    check("toggled again, the drawer is gone from the screenshot", wait_for(lambda: share_now() < 0.05, 10),
          f"{shares[-1]:.2f} of the band differs")


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def run(binary):
    if not shutil.which("Xvfb"):
        print("skipped: Xvfb is not installed")
        raise SystemExit(0)
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory() as home:
            velumbra_e2e.seed_guest_show(home, SHOW_ID)
            # The drawer is measured on a picture of the whole window: the screenshot route gives the
            # 3D stage alone whenever it is drawn, so this window keeps its stage in 2D.
            os.environ["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-webgl"
            instance = Instance(binary, home, persistent=True, display=display)
            instance.start()
            try:
                window_checks(instance)
            finally:
                instance.stop()
                if velumbra_e2e.failures:
                    print(instance.log()[-3000:])
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
    failures = velumbra_e2e.failures
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)


if __name__ == "__main__":
    run(sys.argv[1])
