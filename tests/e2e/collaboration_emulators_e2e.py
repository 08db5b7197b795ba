#!/usr/bin/python3
"""Two users on one show, each in a real velumbra process of its own (own home, own runtime
folder, main.cpp's start-up), against the Firestore emulator and the Firebase Auth emulator.

A signs up (the headless launch's guest account at the Auth emulator), creates a show and edits
its built-in "Warm White" from another device of A's (transition 1234 ms); B signs up the same
way and joins as a collaborator. B's first sync leaves A's scenes and layouts as they were, in
the emulator and in A's own store; a fixture added on each side reaches the other; a role
change and a removal reach B's list.

With `--guest` instead: the local guest (no identity service at all) at the Firestore emulator
creates a show that is listed and stored there.

Run under scripts/firestore-emulator run (and scripts/auth-emulator run for the first); skips
(exit 0) when an emulator is missing.
"""
import base64
import json
import os
import sqlite3
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import Instance, check, failures  # noqa: E402
from midi_navigation_e2e import wait_for  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROJECT = "demo-velumbra"


def unsigned_token(uid):
    """An ID token the emulator takes without a signature, naming `uid`."""
    def part(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
    now = int(time.time())
    claims = {"iss": f"https://securetoken.google.com/{PROJECT}", "aud": PROJECT, "iat": now, "exp": now + 3600,
              "auth_time": now, "sub": uid, "user_id": uid,
              "firebase": {"sign_in_provider": "anonymous", "identities": {}}}
    return part({"alg": "none", "typ": "JWT"}) + "." + part(claims) + "."


class Emulator:
    """The Firestore emulator's REST interface."""

    def __init__(self, host):
        self.base = f"http://{host}/v1/projects/{PROJECT}/databases/(default)/documents"

    def call(self, method, path, body=None, token="owner"):
        """(status, reply) of one request; `path` starts with "/" or ":" (":commit")."""
        req = urllib.request.Request(self.base + path, method=method,
                                     data=json.dumps(body).encode() if body is not None else None)
        req.add_header("Authorization", "Bearer " + token)
        req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=10) as reply:
                return reply.status, json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"{}")

    def documents(self, collection):
        """{id: fields} of a collection, read as the emulator's owner."""
        status, reply = self.call("GET", f"/{collection}?pageSize=300")
        if status != 200:
            return None
        return {d["name"].rsplit("/", 1)[1]: d.get("fields", {}) for d in reply.get("documents", [])}

    def document(self, path):
        status, reply = self.call("GET", "/" + path)
        return reply.get("fields") if status == 200 else None


def shows(instance):
    return instance.request("GET", "/state/shows")[1]


def listed(instance, show_id):
    for show in shows(instance).get("shows", []):
        if show.get("id") == show_id:
            return show
    return None


def fixture_names(instance):
    return sorted(f.get("name") for f in instance.request("GET", "/state/fixtures")[1].get("fixtures", []))


def local_scenes(home):
    """{id: transitionMs} of the instance's own store."""
    for root, _, files in os.walk(home):
        if "LocalStore.sqlite" in files:
            db = sqlite3.connect(f"file:{os.path.join(root, 'LocalStore.sqlite')}?mode=ro", uri=True)
            try:
                return dict(db.execute('SELECT id, transitionMs FROM "LightingScene"').fetchall())
            except sqlite3.Error:
                return {}
            finally:
                db.close()
    return {}


def layout_ids(instance):
    return sorted(layout.get("id") for layout in instance.request("GET", "/state/layouts")[1].get("layouts", []))


def start(binary, home, env):
    os.environ.update(env)
    return Instance(binary, home).start()


def collaboration(binary, firestore, auth):
    emulator = Emulator(firestore)
    env = {"FIRESTORE_EMULATOR_HOST": firestore, "VELUMBRA_AUTH_EMULATOR_HOST": auth,
           "VELUMBRA_CLOUD_CONFIG": os.path.join(SOURCE, "tests/support/GoogleService-Info.plist")}
    with tempfile.TemporaryDirectory() as home_a, tempfile.TemporaryDirectory() as home_b:
        a = start(binary, home_a, env)
        b = None
        try:
            check("A is signed in", wait_for(lambda: shows(a).get("currentUserId"), 30), str(shows(a)))
            uid_a = shows(a).get("currentUserId")
            status, reply = a.request("POST", "/shows/create", {"name": "Gala"}, timeout=60)
            check("A creates a show", status == 200 and reply.get("showId"), f"{status} {reply}")
            show = reply.get("showId", "")
            if not show:
                return
            check("the show is stored with A as its owner",
                  wait_for(lambda: (emulator.document(f"shows/{show}") or {}).get("ownerId") == {"stringValue": uid_a}, 20))
            check("A's first sync put A's scenes into the show",
                  wait_for(lambda: "warm-white" in (emulator.documents(f"shows/{show}/scenes") or {}), 30))

            # A's other device edits Warm White.
            name = f"projects/{PROJECT}/databases/(default)/documents/shows/{show}/scenes/warm-white"
            commit = {"writes": [{"update": {"name": name, "fields": {"transitionMs": {"integerValue": "1234"}}},
                                  "updateMask": {"fieldPaths": ["transitionMs"]},
                                  "updateTransforms": [{"fieldPath": "updatedAt", "setToServerValue": "REQUEST_TIME"}]}]}
            status, reply = emulator.call("POST", ":commit", commit, token=unsigned_token(uid_a))
            check("A's edit of Warm White is stored", status == 200, f"{status} {reply}")
            check("A's store takes the edit", wait_for(lambda: local_scenes(home_a).get("warm-white") == 1234, 20),
                  str(local_scenes(home_a)))
            scenes_before = emulator.documents(f"shows/{show}/scenes")
            layouts_before = emulator.documents(f"shows/{show}/layouts")
            a_layouts = layout_ids(a)
            # A new show uploads no placeholder layout; its one layout comes with A's first placement.
            check("the show has at most A's one layout", len(layouts_before or {}) <= 1, str(layouts_before))

            b = start(binary, home_b, env)
            check("B is signed in", wait_for(lambda: shows(b).get("currentUserId"), 30), str(shows(b)))
            uid_b = shows(b).get("currentUserId")
            check("A and B are two accounts", uid_b and uid_b != uid_a, f"{uid_a} {uid_b}")
            status, reply = a.request("POST", "/shows/addCollaborator", {"showId": show, "userId": uid_b, "role": "editor"},
                                      timeout=60)
            check("A adds B as an editor", status == 200, f"{status} {reply}")
            check("B's list holds the show", wait_for(lambda: listed(b, show), 20), str(shows(b)))
            status, reply = b.request("POST", "/shows/setCurrent", {"showId": show}, timeout=60)
            check("B opens the show", status == 200, f"{status} {reply}")
            check("B's first sync brings A's edit", wait_for(lambda: local_scenes(home_b).get("warm-white") == 1234, 30),
                  str(local_scenes(home_b)))
            time.sleep(2)  # anything B's first sync would upload has landed by now
            check("B's first sync left A's scenes as they were", emulator.documents(f"shows/{show}/scenes") == scenes_before)
            check("B's first sync left A's layouts as they were",
                  emulator.documents(f"shows/{show}/layouts") == layouts_before,
                  str(emulator.documents(f"shows/{show}/layouts")))
            check("A's store still holds the edit", local_scenes(home_a).get("warm-white") == 1234, str(local_scenes(home_a)))
            check("A's layouts are unchanged", layout_ids(a) == a_layouts, f"{layout_ids(a)} {a_layouts}")

            for writer, reader, fixture, address in ((a, b, "Wash A", 1), (b, a, "Wash B", 40)):
                status, reply = writer.request("POST", "/fixtures/add",
                                               {"name": fixture, "profileId": "vireo-wash-19", "dmxAddress": address},
                                               timeout=60)
                check(f"{fixture} is added", status == 200, f"{status} {reply}")
                check(f"{fixture} reaches the other", wait_for(lambda: fixture in fixture_names(reader), 20),
                      str(fixture_names(reader)))

            def role_of_b(instance):
                for entry in (listed(instance, show) or {}).get("collaborators", []):
                    if entry.get("userId") == uid_b:
                        return entry.get("role")
                return None
            status, reply = a.request("POST", "/shows/updateCollaboratorRole", {"showId": show, "userId": uid_b, "role": "viewer"},
                                      timeout=60)
            check("A makes B a viewer", status == 200, f"{status} {reply}")
            check("B's list reads the new role", wait_for(lambda: role_of_b(b) == "viewer", 20), str(listed(b, show)))
            status, reply = a.request("POST", "/shows/removeCollaborator", {"showId": show, "userId": uid_b}, timeout=60)
            check("A removes B", status == 200, f"{status} {reply}")
            check("A's list no longer names B", wait_for(lambda: role_of_b(a) is None, 20), str(listed(a, show)))
            check("the show leaves B's list", wait_for(lambda: listed(b, show) is None, 20), str(shows(b)))
        finally:
            if b:
                b.stop()
            a.stop()


def guest(binary, firestore):
    emulator = Emulator(firestore)
    os.environ.pop("VELUMBRA_AUTH_EMULATOR_HOST", None)
    os.environ.pop("VELUMBRA_CLOUD_CONFIG", None)
    with tempfile.TemporaryDirectory() as home:
        instance = start(binary, home, {"FIRESTORE_EMULATOR_HOST": firestore})
        try:
            check("the local guest is signed in", wait_for(lambda: shows(instance).get("currentUserId"), 30))
            uid = shows(instance).get("currentUserId")
            status, reply = instance.request("POST", "/shows/create", {"name": "Guest Show"}, timeout=60)
            check("the guest creates a show", status == 200 and reply.get("showId"), f"{status} {reply}")
            show = reply.get("showId", "")
            check("the show is listed", wait_for(lambda: listed(instance, show), 20), str(shows(instance)))
            check("the emulator holds it, owned by the guest",
                  (emulator.document(f"shows/{show}") or {}).get("ownerId") == {"stringValue": uid})
            check("the show list reports no error", not shows(instance).get("error"), str(shows(instance)))
        finally:
            instance.stop()


if __name__ == "__main__":
    binary = sys.argv[1]
    firestore = os.environ.get("VELUMBRA_TEST_FIRESTORE_EMULATOR")
    auth = os.environ.get("VELUMBRA_TEST_AUTH_EMULATOR")
    if not firestore:
        print("skipped: no Firestore emulator (scripts/firestore-emulator starts one)")
        raise SystemExit(0)
    if "--guest" in sys.argv:
        guest(binary, firestore)
    elif not auth:
        print("skipped: no Auth emulator (scripts/auth-emulator starts one)")
        raise SystemExit(0)
    else:
        collaboration(binary, firestore, auth)
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)
