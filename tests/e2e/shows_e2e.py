#!/usr/bin/python3
"""The show and collaborator routes from outside: a persistent headless instance signed in as its
local guest creates two shows, switches and renames, adds a made-up collaborator and sees it
listed, is refused when it removes its own owner entry, makes an invite code, deletes a show and
finds it still gone after a restart; then the hostile bodies.

Run: tests/e2e/shows_e2e.py build/velumbra (ctest "e2e_shows"); prints each check, exits 1 on a
failure.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import check, hostile, main  # noqa: E402
from midi_navigation_e2e import wait_for  # noqa: E402

NO_PERMISSION = "You don't have permission to perform this action."


def shows(instance):
    return instance.request("GET", "/state/shows")[1]


def listed(instance, show_id):
    for show in shows(instance).get("shows", []):
        if show.get("id") == show_id:
            return show
    return None


def checks(instance):
    request = instance.request
    check("the guest is signed in", wait_for(lambda: shows(instance).get("currentUserId"), 10), str(shows(instance)))
    me = shows(instance)["currentUserId"]

    created = []
    for name in ("Rehearsal", "Premiere"):
        status, reply = request("POST", "/shows/create", {"name": name})
        check(f"create {name}", status == 200 and reply.get("showId"), f"{status} {reply}")
        created.append(reply.get("showId", ""))
    first, second = created
    check("the newest show is current", shows(instance).get("currentShowId") == second, str(shows(instance)))
    check("both are listed", wait_for(lambda: listed(instance, first) and listed(instance, second), 5),
          str(shows(instance)))

    status, reply = request("POST", "/shows/setCurrent", {"showId": first})
    check("setCurrent", status == 200 and shows(instance).get("currentShowId") == first, f"{status} {reply}")
    status, reply = request("POST", "/shows/updateName", {"showId": first, "name": "Dress Rehearsal"})
    check("updateName", status == 200 and wait_for(
        lambda: (listed(instance, first) or {}).get("name") == "Dress Rehearsal", 5), f"{status} {reply}")
    check("GET /state/app names the renamed current show",
          request("GET", "/state/app")[1].get("currentShowName") == "Dress Rehearsal")

    status, reply = request("POST", "/shows/addCollaborator", {"showId": first, "userId": "made-up-user", "role": "viewer"})
    check("addCollaborator of a made-up id", status == 200, f"{status} {reply}")
    check("GET /state/shows lists the viewer", wait_for(lambda: {"userId": "made-up-user", "role": "viewer",
                                                                 "status": "accepted", "email": None}
                                                        in (listed(instance, first) or {}).get("collaborators", []), 5),
          str(listed(instance, first)))

    status, reply = request("POST", "/shows/removeCollaborator", {"showId": first, "userId": me})
    check("removing the owner's own entry answers 500", status == 500 and reply.get("error") == "Failed: " + NO_PERMISSION,
          f"{status} {reply}")
    check("the owner stays", any(c["userId"] == me and c["role"] == "owner"
                                 for c in (listed(instance, first) or {}).get("collaborators", [])))

    status, reply = request("POST", "/shows/createInvitation", {"showId": first})
    code = reply.get("code", "")
    check("createInvitation gives a 6-character code", status == 200 and len(code) == 6, f"{status} {reply}")

    for name, path, body, expect, error in [
            ("userId a.b", "/shows/addCollaborator", {"showId": first, "userId": "a.b"}, 400,
             "Missing or invalid 'userId'"),
            ("userId empty", "/shows/removeCollaborator", {"showId": first, "userId": ""}, 400,
             "Missing or invalid 'userId'"),
            ("showId ../x", "/shows/addCollaborator", {"showId": "../x", "userId": "u"}, 404,
             "Show not found: ../x. It may not have synced yet \u2014 wait 1-2 seconds and retry."),
            ("role admin", "/shows/updateCollaboratorRole", {"showId": first, "userId": "made-up-user", "role": "admin"},
             400, "Invalid role \"admin\" \u2014 expected owner, editor, or viewer"),
            ("showId a number", "/shows/delete", {"showId": 5}, 400, "Missing or invalid 'showId'"),
            ("delete the current show", "/shows/delete", {"showId": first}, 400,
             "Cannot delete the currently active show. Switch to another show first.")]:
        hostile(instance, name, "POST", path, expect, body=body, expect_error=error)

    status, reply = request("POST", "/shows/delete", {"showId": second})
    check("delete the other show", status == 200, f"{status} {reply}")
    check("it leaves the list", wait_for(lambda: listed(instance, second) is None, 5), str(shows(instance)))

    instance.restart()
    check("after a restart the first show is listed", wait_for(lambda: listed(instance, first) is not None, 15),
          str(shows(instance)))
    check("the deleted show is still gone", listed(instance, second) is None, str(shows(instance)))


if __name__ == "__main__":
    main(sys.argv[1], checks, persistent=True)
