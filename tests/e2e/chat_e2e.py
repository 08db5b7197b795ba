#!/usr/bin/python3
"""The assistant's chat from outside, over real HTTP against a headless instance whose
"sceneChatBaseURL" names a chat-completions double on 127.0.0.1: without a key the conversation
answers with the key hint; with one, a sent message shows "Thinking..." until the double answers,
both turns are listed, the double's add_fixture_to_show and program_scene leave a fixture in the
show and a program in the conversation, and the key is in no reply, no log line and no file.

Run: tests/e2e/chat_e2e.py build/velumbra (ctest "e2e_chat"); prints each check, exits 1 on a
failure.
"""
import http.server
import json
import os
import queue
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velumbra_e2e import Instance, check, failures, hostile  # noqa: E402

KEY = "sk-e2e-chat-" + os.urandom(8).hex()
KEY_HINT = "Set your OpenAI API key in Settings to use AI scene editing."
PAR = "lumora-par-7x10-rgb"
ANSWER = "Done: one par added and programmed red."


def completion(content=None, calls=()):
    message = {"role": "assistant", "content": content}
    if calls:
        message["tool_calls"] = [{"id": f"call_{i}", "type": "function",
                                  "function": {"name": name, "arguments": json.dumps(arguments)}}
                                 for i, (name, arguments) in enumerate(calls)]
    return {"choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if calls else "stop"}],
            "usage": {"prompt_tokens": 100, "completion_tokens": 10, "total_tokens": 110}}


class ChatDouble:
    """A chat-completions endpoint on 127.0.0.1: answers each request with the next scripted reply
    (500 beyond the script), holding a reply until its gate is opened when it has one."""

    def __init__(self):
        self.script = queue.Queue()
        self.requests = []
        double = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                double.requests.append({"path": self.path, "authorization": self.headers.get("Authorization"),
                                        "body": json.loads(body or b"{}")})
                try:
                    reply, gate = double.script.get_nowait()
                    status = 200
                except queue.Empty:
                    reply, gate, status = {"error": {"message": "beyond the script"}}, None, 500
                if gate is not None:
                    gate.wait(30)
                data = json.dumps(reply).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def answer(self, reply, gate=None):
        self.script.put((reply, gate))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def wait_for(predicate, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return None


def run(binary):
    replies = []  # every reply's text, searched for the key at the end

    with tempfile.TemporaryDirectory() as home:
        double = ChatDouble()
        folder = f"{home}/config/velumbra"
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/velumbra.ini", "a") as f:
            f.write(f"[General]\nsceneChatBaseURL={double.base_url}\n")
        instance = Instance(binary, home).start()

        def request(method, path, body=None, timeout=10):
            status, reply = instance.request(method, path, body, timeout=timeout)
            replies.append(json.dumps(reply))
            return status, reply

        try:
            # Without a key: the headless start made the conversation, so the first send needs
            # no wait, and the conversation answers with the key hint.
            status, reply = request("GET", "/state/chat")
            check("the headless start opened a conversation", reply.get("hasViewModel") is True
                  and reply.get("isOpen") is True, str(reply))
            started = time.monotonic()
            status, reply = request("POST", "/chat/send", {"message": "Red wash"})
            waited = time.monotonic() - started
            check("first headless send answers at once", status == 200 and reply == {"ok": True, "sent": True}
                  and waited < 2.5, f"{status} {reply} {waited:.2f}s")
            status, reply = request("GET", "/chat/messages")
            contents = [m["content"] for m in reply.get("messages", [])]
            check("without a key the key hint answers", contents[-2:] == ["Red wash", KEY_HINT], str(contents))
            hostile(instance, "blank message", "POST", "/chat/send", 400, body={"message": " \n "},
                    expect_error="Missing or invalid 'message'")

            status, reply = request("POST", "/settings/setApiKey", {"key": KEY})
            check("the key is set", status == 200 and reply.get("ok") is True, f"{status} {reply}")
            status, reply = request("POST", "/chat/new")
            check("new conversation", reply == {"ok": True, "chatOpen": True, "hasViewModel": True}, str(reply))

            gate = threading.Event()
            double.answer(completion(calls=[("add_fixture_to_show", {"profile_id": PAR, "name": "Par E2E",
                                                                      "x": 0.5, "y": 0.5})]), gate)
            double.answer(completion(calls=[("program_scene", {
                "loop": False, "fixtures": {"pars": {"profile_id": PAR}},
                "steps": [{"name": "Red", "fade_ms": 0, "hold_ms": 1000,
                           "values": {"pars": {"color": "red", "intensity": 1.0}}}]})]))
            double.answer(completion(ANSWER))

            started = time.monotonic()
            status, reply = request("POST", "/chat/send", {"message": "Add a par and make it red"})
            check("send answers at once", status == 200 and reply == {"ok": True, "sent": True}
                  and time.monotonic() - started < 2.5, f"{status} {reply}")
            status, reply = request("GET", "/state/chat")
            check("the state shows Thinking...", reply.get("isProcessing") is True
                  and reply.get("statusText") == "Thinking..." and reply.get("lastMessagePreview") == "", str(reply))
            gate.set()

            done = wait_for(lambda: (lambda r: r if r[1].get("isProcessing") is False else None)(
                request("GET", "/state/chat")))
            check("the double's answer arrives", done is not None and done[1].get("lastMessagePreview") == ANSWER
                  and "statusText" not in done[1], str(done))
            status, reply = request("GET", "/chat/messages")
            turns = [(m["role"], m["content"]) for m in reply.get("messages", [])]
            check("the messages list both turns", turns[-2:] == [("user", "Add a par and make it red"),
                                                                  ("assistant", ANSWER)], str(turns))
            check("the answer lists its applied edits", len(reply["messages"][-1]["appliedActions"]) >= 1,
                  str(reply["messages"][-1]))
            status, reply = request("GET", "/chat/config")
            steps = reply.get("config", {}).get("steps", [])
            check("the conversation holds the program", status == 200 and len(steps) == 1, str(reply))
            status, reply = request("GET", "/state/fixtures")
            names = [f["name"] for f in reply.get("fixtures", [])]
            check("the show holds the added fixture", "Par E2E" in names, str(names))
            check("the double saw the key", len(double.requests) == 3
                  and all(r["authorization"] == "Bearer " + KEY for r in double.requests))

            status, reply = request("POST", "/chat/setConfigMetadata", {"name": "Red look", "loop": "yes"})
            status, reply = request("GET", "/chat/config")
            check("setConfigMetadata renames the program", reply["config"].get("name") == "Red look"
                  and reply["config"].get("loop") is False, str(reply))
            status, reply = request("POST", "/chat/submitFeedback", {"comment": 42})
            check("feedback without a show submits nothing", status == 200
                  and reply == {"ok": True, "submitted": False}, f"{status} {reply}")
        finally:
            instance.stop()
            double.close()

        check("no reply holds the key", all(KEY not in text for text in replies))
        check("no log line holds the key", KEY not in instance.log())
        holders = []
        for root, _, files in os.walk(home):
            for name in files:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        if KEY.encode() in f.read():
                            holders.append(os.path.relpath(path, home))
                except OSError:
                    pass
        check("no file of the home holds the key", not holders, str(holders))


if __name__ == "__main__":
    run(sys.argv[1])
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)
