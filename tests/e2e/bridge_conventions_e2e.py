#!/usr/bin/python3
"""The bridge's conventions from outside, over real HTTP against a headless instance: bodies the
server refuses, wrong types and unknown routes change nothing, and a client that half-closes
after its request still gets the reply.

Run: tests/e2e/bridge_conventions_e2e.py build/velumbra (ctest "e2e_bridge_conventions"); prints
each check, exits 1 on a failure.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import check, hostile, main  # noqa: E402

FIXTURES = [("F-1", "Wash left", "vireo-wash-19", 1, 1)]
INVALID_BODY = "Request body is not valid JSON"


def checks(instance):
    # Bodies the server refuses before any handler: not JSON, not an object, numbers JSON has not.
    for raw in [b"{", b"[1]", b'"text"', b'{"key":NaN}', b'{"key":1e999}', b'{"key":"a"} x']:
        hostile(instance, f"setApiKey body {raw!r}", "POST", "/settings/setApiKey", 400, raw=raw,
                expect_error=INVALID_BODY)

    # A required string of every wrong JSON type: the key's message, nothing stored.
    for value in [None, 7, 1.5, True, [], ["sk-x"], {"key": "sk-x"}]:
        hostile(instance, f"setApiKey key={value!r}", "POST", "/settings/setApiKey", 400, body={"key": value},
                expect_error="Missing or invalid 'key'")
    hostile(instance, "setApiKey without key", "POST", "/settings/setApiKey", 400, body={},
            expect_error="Missing or invalid 'key'")

    # Unknown keys, and the method, case and trailing slash are part of the key.
    for method, path in [("GET", "/state/nothing"), ("POST", "/state/fixtures"), ("GET", "/State/fixtures"),
                         ("GET", "/state/fixtures/"), ("DELETE", "/state/fixtures")]:
        hostile(instance, f"{method} {path}", method, path, 404, expect_error=f"Not found: {method} {path}")

    # Live control is anyone's: the blackout toggles and the state says so.
    status, reply = instance.request("POST", "/dmx/toggleBlackout", {"ignored": [1, 2]})
    check("toggleBlackout answers", status == 200 and reply == {"ok": True, "isBlackout": True}, str(reply))
    instance.request("POST", "/dmx/toggleBlackout")

    # A client that half-closes right after its request still reads the whole reply.
    status_line, body = instance.raw_exchange(instance.raw_request("GET", "/state/fixtures"), half_close=True)
    check("half-closed GET /state/fixtures gets its reply",
          status_line == "HTTP/1.1 200 OK" and [f["id"] for f in body["fixtures"]] == ["F-1"], f"{status_line} {body}")
    status_line, body = instance.raw_exchange(instance.raw_request("POST", "/dmx/toggleBlackout", b"{}"),
                                              half_close=True)
    check("half-closed POST /dmx/toggleBlackout gets its reply",
          status_line == "HTTP/1.1 200 OK" and body == {"ok": True, "isBlackout": True}, f"{status_line} {body}")
    instance.request("POST", "/dmx/toggleBlackout")

    # Still serving after all of it.
    status, health = instance.request("GET", "/health")
    check("health afterwards", status == 200 and health.get("ok") is True, str(health))


if __name__ == "__main__":
    main(sys.argv[1], checks, fixtures=FIXTURES)
