#!/usr/bin/python3
"""The assistant's key from outside, over real HTTP against a headless instance and a real keyring:
a key set through the bridge is in the keyring (another client finds it), survives a restart, is
reported only by its last four characters, and clearing it removes the item.

Run under the keyring: scripts/test-keychain --command tests/e2e/api_keys_e2e.py build/velumbra
(ctest "e2e_api_keys"); prints each check, exits 1 on a failure.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import Instance, check, failures  # noqa: E402

SERVICE = "com.velumbra.app.api-keys"
KEY = "sk-e2e-" + os.urandom(6).hex() + "WXYZ"


def lookup(account):
    """The item's secret as another keyring client reads it; None when there is none."""
    found = subprocess.run(["secret-tool", "lookup", "server", SERVICE, "user", account],
                           capture_output=True, text=True, timeout=20)
    return found.stdout if found.returncode == 0 else None


def run(binary):
    if not os.environ.get("VELUMBRA_TEST_KEYRING"):
        print("skipped: needs scripts/test-keychain")
        return
    with tempfile.TemporaryDirectory() as home:
        instance = Instance(binary, home, keyring=True).start()
        try:
            status, reply = instance.request("POST", "/settings/setApiKey", {"key": f"  {KEY}\n"})
            check("setApiKey saves", status == 200 and reply == {"ok": True, "saved": True}, f"{status} {reply}")
            check("the keyring holds the trimmed key", lookup("openai") == KEY, repr(lookup("openai")))

            instance.restart()
            status, reply = instance.request("GET", "/state/settings")
            check("after a restart the key is set", status == 200 and reply.get("openAI") ==
                  {"set": True, "last4": "WXYZ", "fromEnv": False}, f"{status} {reply}")
            check("no reply carries the key", KEY not in str(reply))

            status, reply = instance.request("POST", "/settings/clearApiKey")
            check("clearApiKey clears", status == 200 and reply == {"ok": True, "cleared": True}, f"{status} {reply}")
            check("the item is gone", lookup("openai") is None)
            status, reply = instance.request("GET", "/state/settings")
            check("the key is unset", reply.get("openAI") == {"set": False, "last4": None, "fromEnv": False},
                  str(reply))
            check("the log holds no key", KEY not in instance.log())
        finally:
            instance.stop()


if __name__ == "__main__":
    run(sys.argv[1])
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)
