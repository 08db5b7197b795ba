"""Shared parts of the end-to-end checks (standard library only): a headless instance in a
private home on free ports, HTTP requests to its bridge, a prepared show, a raw-socket client, and
the hostile runner that proves a refused request changed nothing.

A check script imports this module, calls `main(binary, checks)` or builds an `Instance` itself,
and reports through `check`; the process exits 1 when any check failed.
"""
import hashlib
import json
import os
import signal
import socket
import sqlite3
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (f"  ({detail})" if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(name)
    return ok


# Receive times from the kernel (not in every Python's socket module).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def stamped_socket(port):
    """A UDP socket on 127.0.0.1:`port` whose datagrams carry the time the kernel took them in: on
    loopback, when the application sent them, however late this process gets to read them."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("127.0.0.1", port))
    s.settimeout(0.2)
    return s


def receive_stamped(s):
    """(datagram, receive time in seconds since 1970) from a `stamped_socket`."""
    packet, ancillary, _, _ = s.recvmsg(2048, socket.CMSG_SPACE(16))
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            return packet, seconds + nanoseconds * 1e-9
    return packet, time.time()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Instance:
    """One headless application in `home` (windowed on `display` when given), its bridge on a free
    port with a known secret.

    `persistent`: leave VELUMBRA_TEST_INSTANCE unset. With it set, the instance keeps its show
    documents in memory, so a check that restarts the instance must start it persistent.
    """

    def __init__(self, binary, home, persistent=False, display=None, keyring=False):
        self.binary = binary
        # Keep the session bus, so the instance reaches the keyring scripts/test-keychain runs.
        self.keyring = keyring
        self.home = home
        self.persistent = persistent
        # An X display (":99") runs the instance windowed there instead of headless.
        self.display = display
        self.secret = "e2e-secret-" + os.urandom(8).hex()
        self.bridge_port = free_port()
        self.stream_port = free_port()
        self.process = None
        os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)

    @property
    def log_path(self):
        return f"{self.home}/log.txt"

    def start(self):
        home = self.home
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_RUNTIME_DIR=f"{home}/run", VELUMBRA_HEADLESS="1",
                   VELUMBRA_BRIDGE_PORT=str(self.bridge_port), VELUMBRA_STAGE_WS_PORT=str(self.stream_port),
                   VELUMBRA_BRIDGE_SECRET=self.secret)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "OPENAI_API_KEY"):
            if not (self.keyring and name == "DBUS_SESSION_BUS_ADDRESS"):
                env.pop(name, None)
        if self.display:
            env.pop("VELUMBRA_HEADLESS", None)
            env.pop("QT_QPA_PLATFORM", None)
            env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb", QTWEBENGINE_DISABLE_SANDBOX="1")
        if self.persistent:
            env.pop("VELUMBRA_TEST_INSTANCE", None)
        else:
            env["VELUMBRA_TEST_INSTANCE"] = "e2e"
        self.process = subprocess.Popen([self.binary], env=env, stdout=subprocess.DEVNULL,
                                        stderr=open(self.log_path, "a"))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise SystemExit(f"the instance exited with {self.process.returncode} (see {self.log_path})")
            try:
                if self.request("GET", "/health", timeout=2)[0] == 200:
                    return self
            except OSError:
                pass
            time.sleep(0.05)
        self.stop()
        raise SystemExit("the instance did not start")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def restart(self):
        self.stop()
        return self.start()

    def request(self, method, path, body=None, secret=True, raw=None, timeout=10):
        """(status, parsed JSON reply). `body` is sent as JSON; `raw` as the bytes given."""
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(f"http://127.0.0.1:{self.bridge_port}{path}", method=method, data=data)
        if secret:
            req.add_header("X-Velumbra-Secret", self.secret if secret is True else secret)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return reply.status, json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"{}")

    def raw_exchange(self, request_bytes, half_close=False, timeout=10):
        """Sends bytes on one connection, optionally half-closes, reads until the server closes;
        returns (status line, parsed body or None)."""
        with socket.create_connection(("127.0.0.1", self.bridge_port), timeout=timeout) as s:
            s.sendall(request_bytes)
            if half_close:
                s.shutdown(socket.SHUT_WR)
            received = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
        head, _, body = received.partition(b"\r\n\r\n")
        status_line = head.split(b"\r\n", 1)[0].decode(errors="replace")
        try:
            return status_line, json.loads(body) if body else None
        except ValueError:
            return status_line, None

    def raw_request(self, method, path, body=b"", extra_headers=""):
        head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: {self.secret}\r\n"
                f"Content-Length: {len(body)}\r\n{extra_headers}\r\n")
        return head.encode() + body

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()


def prepare(home, fixtures):
    """Writes patched fixtures [(id, name, profileId, address, universe)] into the stopped
    instance's local store."""
    store = None
    for root, _, files in os.walk(home):
        if "LocalStore.sqlite" in files:
            store = os.path.join(root, "LocalStore.sqlite")
    if store is None:
        raise SystemExit("no local store: start and stop the instance once first")
    db = sqlite3.connect(store)
    db.executemany('INSERT INTO "PatchedFixture" (id, name, profileId, dmxAddress, universe, isEnabled) '
                   'VALUES (?, ?, ?, ?, ?, 1)', fixtures)
    db.commit()
    db.close()


def _cbor(value):
    """The CBOR bytes of maps, texts, booleans and non-negative integers (what a show needs)."""
    def head(major, n):
        if n < 24:
            return bytes([major << 5 | n])
        for size, code in ((1, 24), (2, 25), (4, 26), (8, 27)):
            if n < 1 << (8 * size):
                return bytes([major << 5 | code]) + n.to_bytes(size, "big")
        raise ValueError(n)
    if isinstance(value, bool):
        return bytes([0xF5 if value else 0xF4])
    if isinstance(value, int) and value >= 0:
        return head(0, value)
    if isinstance(value, str):
        data = value.encode()
        return head(3, len(data)) + data
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(_cbor(k) + _cbor(v) for k, v in value.items())
    raise TypeError(type(value))


def seed_guest_show(home, show_id, name="Show", guest_id="E2E-GUEST"):
    """Before the first start of a persistent instance: the local guest (a fixed identifier),
    signed in on an earlier run, owns a show in the document file, and this machine names it as
    current."""
    folder = f"{home}/config/velumbra"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/velumbra.ini", "a") as f:
        f.write(f"[General]\ncurrentShowId={show_id}\nlocalAuth.guestUserId={guest_id}\nlocalAuth.signedIn=true\n")
    data = f"{home}/data/com.velumbra"
    os.makedirs(data, exist_ok=True)
    stamp = {"__timestamp__": {"seconds": 1700000000, "nanoseconds": 0}}
    fields = {"name": name, "ownerId": guest_id, "createdAt": stamp, "schemaVersion": 2,
              "collaborators": {guest_id: {"role": "owner", "status": "accepted", "addedAt": stamp}}}
    db = sqlite3.connect(f"{data}/CloudDocuments.sqlite")
    db.execute("CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY, collection TEXT NOT NULL, "
               "id TEXT NOT NULL, fields BLOB NOT NULL, version INTEGER NOT NULL) WITHOUT ROWID")
    db.execute("INSERT INTO documents VALUES (?, 'shows', ?, ?, 1)", (f"shows/{show_id}", show_id, _cbor(fields)))
    db.commit()
    db.close()


# What a refused request must leave as it was. The screenshot, the visual summary and the
# connections change on their own (time, frames, devices) and are left out.
STATE_ROUTES = ["/state/fixtures", "/state/profiles", "/state/scenes", "/state/cues", "/state/layouts",
                "/state/elementCatalog", "/state/shows", "/state/dmx", "/state/app", "/state/settings",
                "/state/palettes", "/state/vc", "/state/chat"]


def state_digest(instance):
    digest = hashlib.sha256()
    for path in STATE_ROUTES:
        status, reply = instance.request("GET", path)
        digest.update(f"{path} {status} ".encode())
        digest.update(json.dumps(reply, sort_keys=True).encode())
    return digest.hexdigest()


def hostile(instance, name, method, path, expect_status, body=None, raw=None, expect_error=None):
    """Sends one request that must be refused with `expect_status` (and `expect_error` when given)
    and checks that the state routes read the same before and after it."""
    before = state_digest(instance)
    status, reply = instance.request(method, path, body=body, raw=raw)
    after = state_digest(instance)
    ok = status == expect_status and (expect_error is None or reply.get("error") == expect_error)
    check(f"{name}: {status}", ok, f"{status} {reply}")
    check(f"{name}: nothing changed", before == after)


def main(binary, checks, persistent=False, fixtures=None):
    """Starts an instance (prepared with `fixtures` when given), runs `checks(instance)`, stops it
    and exits 1 when a check failed."""
    with tempfile.TemporaryDirectory() as home:
        instance = Instance(binary, home, persistent=persistent)
        if fixtures:
            instance.start()
            instance.stop()
            prepare(home, fixtures)
        instance.start()
        try:
            checks(instance)
        finally:
            instance.stop()
    print("FAILED: " + ", ".join(failures) if failures else "all checks passed")
    raise SystemExit(1 if failures else 0)
