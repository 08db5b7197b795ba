#!/usr/bin/env python3
"""What the real window costs while a program plays, and idle.

Starts build/velumbra on a private Xvfb at 1440 x 900 on a fresh HOME, signs in as a guest and
takes "Get Started" (clicks found by the window's layout at that size), closes the assistant,
saves and plays a four-step program on one par, and samples the process's CPU time (all its
threads, the in-process OpenGL compositor included; the web engine's own processes excluded) in
2D and in 3D, playing and idle, then in 2D again after Controllers (with its 3D stage preview)
has been shown once. In 3D it also reads the page's frame counter over the web
engine's remote debugging port. Prints one line per phase with the load average.

    python3 bench/window_playback_cost.py [build/velumbra] [seconds per phase]
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

BINARY = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'build', 'velumbra')
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
SECRET = 'window-bench'
HZ = os.sysconf('SC_CLK_TCK')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def bridge(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else (b'{}' if method == 'POST' else None)
    req = urllib.request.Request(f'http://127.0.0.1:{port}{path}', data=data, method=method,
                                 headers={'X-Velumbra-Secret': SECRET, 'Content-Type': 'application/json'})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.load(r)


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def page_frames(debug_port):
    """The 3D page's drawn-frame counter, or None without a page."""
    import asyncio
    import websockets  # python3-websockets

    async def ask(url):
        async with websockets.connect(url, max_size=None) as ws:
            await ws.send(json.dumps({'id': 1, 'method': 'Runtime.evaluate',
                                      'params': {'expression': 'window.Velumbra.inspect().drawn',
                                                 'returnByValue': True}}))
            while True:
                m = json.loads(await asyncio.wait_for(ws.recv(), 5))
                if m.get('id') == 1:
                    return m['result']['result'].get('value')

    try:
        pages = json.load(urllib.request.urlopen(f'http://127.0.0.1:{debug_port}/json', timeout=5))
        return asyncio.run(ask(pages[0]['webSocketDebuggerUrl'])) if pages else None
    except Exception:
        return None


def measure(pid, label, debug_port=None):
    frames0 = page_frames(debug_port) if debug_port else None
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(SECONDS)
    c1, t1 = cpu_seconds(pid), time.monotonic()
    frames1 = page_frames(debug_port) if debug_port else None
    rate = (c1 - c0) / (t1 - t0)
    drawn = '' if frames0 is None or frames1 is None else f'  page frames {(frames1 - frames0) / (t1 - t0):.1f}/s'
    print(f'{label:<22} {rate:6.3f} CPU-s/s{drawn}  load {os.getloadavg()[0]:.1f}', flush=True)


def xdotool(display, *args):
    subprocess.run(['xdotool', *args], env={**os.environ, 'DISPLAY': display}, check=False)


def main():
    home = tempfile.mkdtemp(prefix='velumbra-window-bench-')
    for sub in ('config', 'data', 'runtime', 'support'):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', '1', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'],
                            stdout=subprocess.PIPE)
    display = ':' + xvfb.stdout.readline().decode().strip()
    port, debug_port = free_port(), free_port()
    env = {**os.environ, 'DISPLAY': display, 'QT_QPA_PLATFORM': 'xcb', 'HOME': home,
           'XDG_CONFIG_HOME': f'{home}/config', 'XDG_DATA_HOME': f'{home}/data',
           'XDG_RUNTIME_DIR': f'{home}/runtime', 'VELUMBRA_APP_SUPPORT_DIR': f'{home}/support',
           'VELUMBRA_BRIDGE_PORT': str(port), 'VELUMBRA_BRIDGE_SECRET': SECRET,
           'QTWEBENGINE_DISABLE_SANDBOX': '1', 'QTWEBENGINE_REMOTE_DEBUGGING': f'127.0.0.1:{debug_port}'}
    for key in ('VELUMBRA_HEADLESS', 'VELUMBRA_TEST_INSTANCE', 'VELUMBRA_CLOUD_CONFIG'):
        env.pop(key, None)
    app = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The window, then a moment for its first screen (slow on a loaded machine).
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not subprocess.run(
                ['xdotool', 'search', '--name', 'Velumbra'], env={**os.environ, 'DISPLAY': display},
                capture_output=True, text=True).stdout.strip():
            time.sleep(1)
        time.sleep(8)
        # The default 900 x 700 window at the screen's corner: "Try without signing in", then
        # "Get Started" on the empty show list.
        xdotool(display, 'mousemove', '449', '518', 'click', '1')
        time.sleep(3)
        xdotool(display, 'mousemove', '449', '435', 'click', '1')
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                if bridge(port, 'GET', '/state/fixtures').get('fixtures'):
                    break
            except OSError:
                pass
            time.sleep(1)
        else:
            sys.exit('the quick-start show did not come up')
        out = subprocess.run(['xdotool', 'search', '--name', 'Velumbra'], env={**os.environ, 'DISPLAY': display},
                             capture_output=True, text=True).stdout.split()
        for window in out:
            xdotool(display, 'windowsize', window, '1440', '870')
        if bridge(port, 'GET', '/state/chat').get('isOpen', True):
            bridge(port, 'POST', '/nav/toggleAIChat')
        bridge(port, 'POST', '/timeline/stop')
        bridge(port, 'POST', '/scenes/deactivate')
        program = {'id': 'window-bench', 'name': 'Window Bench', 'schemaVersion': 2, 'loop': True,
                   'holdLastStep': False, 'channelOrder': {}, 'createdAt': 819021879.0, 'updatedAt': 819021879.0,
                   'fixtures': {'p': {'count': 1, 'profileId': 'lumora-par-12x8-rgbw'}},
                   'steps': [{'id': s, 'name': s, 'fadeMs': 200, 'holdMs': 300, 'trackingMode': 'track',
                              'values': {'p': {'color': c, 'intensity': 1.0}}}
                             for s, c in (('a', {'r': 255, 'g': 0, 'b': 0}), ('b', {'r': 0, 'g': 255, 'b': 0}),
                                          ('c', {'r': 0, 'g': 0, 'b': 255}), ('d', {'r': 255, 'g': 255, 'b': 255}))]}
        bridge(port, 'POST', '/scenes/save', {'config': program})
        time.sleep(3)
        measure(app.pid, '3D idle', debug_port)
        bridge(port, 'POST', '/scenes/activate', {'id': 'window-bench'})
        time.sleep(2)
        measure(app.pid, '3D program playing', debug_port)
        xdotool(display, 'key', 'ctrl+2')
        time.sleep(2)
        measure(app.pid, '2D program playing')
        bridge(port, 'POST', '/scenes/deactivate')
        time.sleep(3)
        measure(app.pid, '2D idle')
        # Controllers (its stage preview is a web view) shown once, then the 2D stage again.
        bridge(port, 'POST', '/nav/toggleSection', {'section': 'virtualConsole'})
        time.sleep(8)
        bridge(port, 'POST', '/nav/toggleSection', {'section': 'virtualConsole'})
        time.sleep(3)
        bridge(port, 'POST', '/scenes/activate', {'id': 'window-bench'})
        time.sleep(2)
        measure(app.pid, '2D playing, after VC')
        bridge(port, 'POST', '/scenes/deactivate')
        time.sleep(3)
        measure(app.pid, '2D idle, after VC')
    finally:
        app.terminate()
        try:
            app.wait(15)
        except subprocess.TimeoutExpired:
            app.kill()
        xvfb.terminate()


if __name__ == '__main__':
    main()
