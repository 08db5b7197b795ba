#!/usr/bin/python3
"""Every route of the bridge from outside, each pass on a throwaway headless instance with a
current show: each of the route table's keys, called once with an empty body, is served (no 404)
and answers its success or an error of its own; each POST route gets one body whose keys all hold
a wrong JSON type, and no refusal changes the state routes.

The keys and the body keys come from the bridge's sources, so a route or a parameter added there
is covered here without a second list.

Run: tests/e2e/route_keys_e2e.py build/velumbra (ctest "e2e_route_keys"); prints each check,
exits 1 on a failure.
"""
import glob
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import Instance, check, failures, seed_guest_show, state_digest  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "bridge")
# A value no body reader takes: not a string, number, boolean, object nor a list of strings.
WRONG = [[None]]


def route_keys():
    with open(os.path.join(SOURCE, "mcp_route_table.cpp")) as f:
        text = f.read()
    return re.findall(r'\{"((?:GET|POST) /[^"]*)", MCPRouteKind::(\w+), MCPRouteAccess::(\w+)\}', text)


def body_keys():
    """Every key a handler reads from a body."""
    keys = set()
    for path in glob.glob(os.path.join(SOURCE, "**", "*.cpp"), recursive=True):
        if path.endswith("_test.cpp"):
            continue
        with open(path) as f:
            text = f.read()
        keys.update(re.findall(r'(?:require|optional)\w*\(\s*"(\w+)"', text))
        keys.update(re.findall(r'params\.(?:find|contains|value)\(\s*"(\w+)"', text))
    return sorted(keys)


def answered(status, reply):
    """A route's own answer: its success, or an error with its text."""
    if status == 200:
        return reply.get("ok") is True
    return status != 404 and isinstance(reply.get("error"), str) and reply["error"] != ""


def empty_bodies(instance, keys):
    """One pass over every key with an empty body."""
    for key, kind, _ in keys:
        method, path = key.split(" ", 1)
        status, reply = instance.request(method, path, timeout=15)
        check(f"{key} ({kind}) is served: {status}", answered(status, reply), f"{status} {reply}")


def wrong_types(instance, keys):
    """Each POST route, one body whose keys all hold a wrong type: a refusal changes nothing."""
    wrong = {name: WRONG for name in body_keys()}
    check("the body readers' keys are found", "message" in wrong and "fixtureId" in wrong, str(len(wrong)))
    for key, _, _ in keys:
        method, path = key.split(" ", 1)
        if method != "POST":
            continue
        before = state_digest(instance)
        status, reply = instance.request(method, path, body=wrong, timeout=15)
        if status == 200:
            continue
        check(f"{key} wrong types: {status}", answered(status, reply), f"{status} {reply}")
        check(f"{key} wrong types: nothing changed", state_digest(instance) == before)


def run(binary):
    keys = route_keys()
    check("the route table lists 151 keys", len(keys) == 151, str(len(keys)))
    # Signing out ends each pass, so the routes before it answer for a signed-in user. Quick start
    # comes just before it: it plays the starter program, whose fades change the DMX state on
    # their own, so no later refusal could be seen to change nothing.
    last = {"POST /system/quickStart": 1, "POST /system/signOut": 2}
    keys.sort(key=lambda entry: last.get(entry[0], 0))
    # Each pass on a throwaway instance of its own, signed in with a current show, so the show's
    # stores refuse on the body and not for want of a show.
    for each_pass in (empty_bodies, wrong_types):
        with tempfile.TemporaryDirectory() as home:
            seed_guest_show(home, "ROUTE-KEYS-SHOW")
            instance = Instance(binary, home, persistent=True).start()
            try:
                status, reply = instance.request("GET", "/state/app")
                check(f"{each_pass.__name__}: a current show", reply.get("currentShowId") == "ROUTE-KEYS-SHOW",
                      str(reply))
                each_pass(instance, keys)
            finally:
                instance.stop()


if __name__ == "__main__":
    run(sys.argv[1])
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)
