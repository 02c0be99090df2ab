#!/usr/bin/env python3
"""Side-by-side benchmarks of the program, the bare web engine, the engine's own MiniBrowser and a Chromium app
window, in one run on one private X display, against the test stand-in server on loopback.

Started by bench/run, which installs and builds what this needs first. Prints a table and writes
bench/results/<time>.json (and latest.json). Every figure that compares programs is a ratio of runs made side by
side, interleaved, so that the noise of a shared machine hits all alike.
"""

import argparse
import ctypes
import datetime
import http.client
import json
import os
import platform
import shutil
import signal
import ssl
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELPERS = os.path.join(ROOT, "build", "bench")
STANDIN = os.path.join(ROOT, "tests", "support", "standin_server.py")
# TALLYFOLD_BENCH_PROGRAM measures another build of the program (a packaged one, say) in its place.
PROGRAM = os.environ.get("TALLYFOLD_BENCH_PROGRAM") or os.path.join(ROOT, "build", "release", "velmora-tallyfold")
WINDOW_MODULE = os.path.join(os.path.dirname(PROGRAM), "velmora-tallyfold-window.so")
WINDOWS_EXE = os.path.join(ROOT, "build", "windows-release", "VelmoraTallyfold.exe")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
APP_NAME = "Velmora Tallyfold"
APP_PATH = "/app"
OFFLINE_BUTTON_RGB = "059669"  # the offline page's "Try again" button: painted, not only mapped
APP_TEXT_RGB, APP_TEXT_COLUMN = "000000", 16  # the stand-in app's heading, at the left margin
BARE_TITLE = "Bare engine"
SIGN_IN_RETURN = "/auth/callback"
LOAD_TIMEOUT = 30.0
REMOTE_DELAY_MS = 100  # a server across the network: one round trip before every answer


# ---------------------------------------------------------------- processes

def become_subreaper():
    """Orphaned grandchildren (a browser's helpers) come back to us, so we can find and stop them."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except OSError:
        pass


def process_table():
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as source:
                stat = source.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(name)] = (int(fields[1]), int(fields[3]), int(fields[19]))  # ppid, session, start time
    return table


def process_tree(root):
    """The root and everything started below it (by parent or by session), as {pid: start time}."""
    table = process_table()
    if root not in table:
        return {}
    members = {root}
    grown = True
    while grown:
        grown = False
        for pid, (ppid, session, _) in table.items():
            if pid not in members and (ppid in members or session == root):
                members.add(pid)
                grown = True
    return {pid: table[pid][2] for pid in members}


def tree_memory(root):
    """Sum of PSS and RSS in MB over the process tree."""
    pss = rss = 0
    pids = process_tree(root)
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as source:
                for line in source:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            continue
    return {"pss_mb": round(pss / 1024, 1), "rss_mb": round(rss / 1024, 1), "processes": len(pids)}


def still_same(pid, start_time):
    entry = process_table().get(pid)
    return entry is not None and entry[2] == start_time


def stop_tree(process, grace=3.0):
    """Stops a process we started and everything below it, by their ids only."""
    members = process_tree(process.pid)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    deadline = time.monotonic() + grace
    for pid, start_time in members.items():
        while still_same(pid, start_time) and time.monotonic() < deadline:
            reap(pid)
            time.sleep(0.02)
        if still_same(pid, start_time):
            os.kill(pid, signal.SIGKILL)
    if process.poll() is None:
        process.kill()
    process.wait()
    for pid in members:
        reap(pid)


def reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def free_port(host="127.0.0.1"):
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


# ---------------------------------------------------------------- X display

class XDisplay:
    """A private Xvfb display with openbox, on the first free display number."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.processes = []
        self.name = None

    def __enter__(self):
        reader, writer = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1920x1080x24",
                                 "-nolisten", "tcp"], pass_fds=(writer,), stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(self.workdir, "xvfb.log"), "w"))
        os.close(writer)
        self.processes.append(xvfb)
        with os.fdopen(reader) as source:
            number = source.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        os.environ["DISPLAY"] = self.name
        os.environ.pop("WAYLAND_DISPLAY", None)
        openbox = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(self.workdir, "openbox.log"), "w"),
                                   start_new_session=True)
        self.processes.append(openbox)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if "window id" in run_text(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]):
                # The pointer starts mid-screen, over where pages draw their buttons: hover colours would
                # differ from run to run.
                run_text(["xdotool", "mousemove", "0", "0"])
                return self
            time.sleep(0.05)
        raise RuntimeError("openbox did not come up")

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            stop_tree(process)


def run_text(argv, timeout=5):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""


def active_window():
    text = run_text(["xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"])
    try:
        return int(text.split("#")[1].split(",")[0].strip(), 16)
    except (IndexError, ValueError):
        return None


def windows_of(pid):
    return [int(line) for line in run_text(["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).split()
            if line.isdigit()]


# ---------------------------------------------------------------- stand-in server

class Standin:
    def __init__(self, workdir, host="127.0.0.1", delay=0.0, tls=None):
        """`delay`: seconds before each answer, as a server a round trip away. `tls`: a TestAuthority whose
        certificate for the host the stand-in serves HTTPS with."""
        self.state_dir = tempfile.mkdtemp(prefix="standin-", dir=workdir)
        self.host = host
        argv = [sys.executable, STANDIN, "--host", host, "--port", "0", "--state-dir", self.state_dir,
                "--delay", str(delay)]
        self.context = None
        if tls:
            argv += ["--tls", "--cert", tls.server_cert, "--key", tls.server_key]
            self.context = ssl.create_default_context(cafile=tls.ca_cert)
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, start_new_session=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            raise RuntimeError("stand-in server did not start")
        self.port = int(first[1])
        self.url = f"{'https' if tls else 'http'}://{host}:{self.port}"
        self.reports = os.path.join(self.state_dir, "reports.jsonl")

    def post(self, path, value):
        request = urllib.request.Request(self.url + path, data=json.dumps(value).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=5, context=self.context) as answer:
            return json.load(answer)

    def clear(self):
        self.post("/__clear", {})

    def loaded(self):
        try:
            return os.stat(self.reports).st_size > 0
        except OSError:
            return False

    def stop(self):
        stop_tree(self.process)


# ---------------------------------------------------------------- a server with a trusted certificate

SYSTEM_TRUST_FILE = "/etc/ssl/certs/ca-certificates.crt"  # what libcurl, GnuTLS and OpenSSL read by default


class TestAuthority:
    """A certificate authority made for one run, and a certificate for 127.0.0.1 that it signed.

    The programs trust it the way a user's machine trusts a company's own authority: the WebKit engines (GnuTLS)
    and the program's probe (libcurl) through the system's trust file, Chromium through the user's NSS
    database. Nothing on the machine changes: each program runs in a mount namespace of its own in which the
    system's trust file is a copy with the authority added (`unshare`), and the NSS database is made in the
    run's throw-away home."""

    def __init__(self, workdir, host="127.0.0.1"):
        folder = tempfile.mkdtemp(prefix="authority-", dir=workdir)
        self.ca_cert, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca-key.pem")
        self.server_cert = os.path.join(folder, "server.pem")
        self.server_key = os.path.join(folder, "server-key.pem")
        request, extensions = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl = lambda *argv: subprocess.run(["openssl", *argv], check=True, capture_output=True)
        openssl("req", "-x509", *curve, "-days", "2", "-subj", "/CN=Benchmark test authority",
                "-keyout", ca_key, "-out", self.ca_cert)
        openssl("req", "-new", *curve, "-subj", "/CN=" + host, "-keyout", self.server_key, "-out", request)
        with open(extensions, "w") as out:
            out.write(f"basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                      f"subjectAltName=IP:{host}\n")
        openssl("x509", "-req", "-in", request, "-CA", self.ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                "-days", "2", "-extfile", extensions, "-out", self.server_cert)
        self.trust_file = os.path.join(folder, "ca-certificates.crt")
        with open(self.trust_file, "w") as out:
            with open(SYSTEM_TRUST_FILE) as system:
                out.write(system.read())
            with open(self.ca_cert) as ours:
                out.write(ours.read())

    def wrap(self, argv):
        """argv run with the authority in the system's trust file, seen by that process tree only."""
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            namespace.insert(1, "--map-root-user")  # a user namespace lets an ordinary user mount in it
        return [*namespace, "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"', self.trust_file,
                SYSTEM_TRUST_FILE, *argv]

    def trust_in_nss(self, home):
        database = "sql:" + os.path.join(home, ".pki", "nssdb")
        os.makedirs(os.path.join(home, ".pki", "nssdb"), exist_ok=True)
        subprocess.run(["certutil", "-N", "-d", database, "--empty-password"], check=True, capture_output=True)
        subprocess.run(["certutil", "-A", "-d", database, "-n", "benchmark test authority", "-t", "C,,",
                        "-i", self.ca_cert], check=True, capture_output=True)


def trusting(contender, authority):
    """The contender started in a world that trusts the run's test authority."""
    def prepare(server, profile):
        if contender.prepare:
            contender.prepare(server, profile)
        authority.trust_in_nss(os.path.join(profile, "home"))
    return Contender(contender.key, contender.label, lambda url, p: authority.wrap(contender.argv_for(url, p)),
                     contender.env_extra, prepare)


# ---------------------------------------------------------------- the programs

class Contender:
    """One program as started for a run: how to start it in a given profile folder."""

    def __init__(self, key, label, argv_for, env_extra=None, prepare=None):
        self.key, self.label = key, label
        self.argv_for, self.env_extra, self.prepare = argv_for, env_extra or {}, prepare

    def ready(self, server, profile):
        """Makes the profile's folders and anything the program needs in them; outside the timed start."""
        for sub in ("home", "data", "cache", "config"):
            os.makedirs(os.path.join(profile, sub), exist_ok=True)
        if self.prepare:
            self.prepare(server, profile)

    def start(self, server, profile, log, made_ready=False):
        """Starts the program on the server's application; the program itself is given only the server."""
        if not made_ready:
            self.ready(server, profile)
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_CONFIG_HOME", "config")):
            env[name] = os.path.join(profile, sub)
        env.update(self.env_extra)
        return subprocess.Popen(self.argv_for(server + APP_PATH, profile), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)


def save_server(url, profile):
    folder = os.path.join(profile, "data", "VelmoraTallyfold")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "server.txt"), "w") as out:
        out.write(url)


def program_spelling_language():
    """The first language the program checks spelling in here: the user's first language that names one (the
    preference list, then the locale), else American English."""
    names = os.environ.get("LANGUAGE", "").split(":")
    names += [os.environ.get(variable, "") for variable in ("LC_ALL", "LC_MESSAGES", "LANG")]
    for name in names:
        language = name.split(".")[0].split("@")[0]
        if language not in ("", "C", "POSIX"):
            return language
    return "en_US"


def has_gpu_render_node():
    try:
        return any(name.startswith("renderD") and os.access(os.path.join("/dev/dri", name), os.R_OK | os.W_OK)
                   for name in os.listdir("/dev/dri"))
    except OSError:
        return False


def contenders():
    bare = os.path.join(HELPERS, "bare_window")
    # The bare engine runs with the engine settings the program gives it, so that comparing the two measures
    # the program's own code: its settings, and the renderer the program chooses (without a GPU render node it
    # turns the DMABUF renderer off).
    bare_env = {} if has_gpu_render_node() else {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}

    def bare_argv(*extra):
        return lambda url, p: [bare, url, os.path.join(p, "web"), "--program-settings", "yes",
                               "--spelling", program_spelling_language(), *extra]

    found = {
        "ours": Contender("ours", "this program", lambda url, p: [PROGRAM], prepare=save_server),
        "bare": Contender("bare", "bare engine window", bare_argv(), bare_env),
        "minibrowser": Contender("minibrowser", "MiniBrowser", lambda url, p: [MINIBROWSER, url]),
        "chromium": Contender("chromium", "Chromium --app", lambda url, p: [
            "chromium", "--app=" + url, "--user-data-dir=" + os.path.join(p, "chromium"), "--no-sandbox",
            "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync"]),
        # Engine settings that trade memory for speed, each measured on both sides.
        # Without a GPU render node the program turns the DMABUF renderer off itself; "0" keeps it on.
        "ours:dmabuf": Contender("ours:dmabuf", "this program, DMABUF renderer kept on",
                                 lambda url, p: [PROGRAM], {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}, save_server),
        "ours:no-compositing": Contender("ours:no-compositing", "this program, compositing off",
                                         lambda url, p: [PROGRAM], {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
                                         save_server),
        "bare:dmabuf": Contender("bare:dmabuf", "bare engine, DMABUF renderer kept on", bare_argv(),
                                 {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}),
        "bare:engine-defaults": Contender("bare:engine-defaults", "bare engine, the engine's own defaults",
                                          lambda url, p: [bare, url, os.path.join(p, "web")]),
        "bare:minibrowser-size": Contender("bare:minibrowser-size", "bare engine, MiniBrowser's 1024x768 window",
                                           bare_argv("--size", "1024x768"), bare_env),
        "bare:viewer-cache": Contender("bare:viewer-cache", "bare engine, document-viewer cache model",
                                       bare_argv("--cache-model", "viewer"), bare_env),
    }
    if not os.access(PROGRAM, os.X_OK):
        for key in [key for key in found if key.startswith("ours")]:
            del found[key]
    return found


# ---------------------------------------------------------------- measuring

class Bench:
    def __init__(self, workdir, standin, options):
        self.workdir, self.standin, self.options = workdir, standin, options
        self.log = open(os.path.join(workdir, "programs.log"), "a")
        self.counter = 0

    def profile(self, name=None):
        self.counter += 1
        path = os.path.join(self.workdir, "profiles", name or f"fresh-{self.counter}")
        os.makedirs(path, exist_ok=True)
        return path

    def start_to_load(self, contender, profile, memory=False):
        """Milliseconds from exec to the page's load beacon, and the tree's memory a little later."""
        self.standin.clear()
        self.log.write(f"--- {contender.key} {profile}\n")
        self.log.flush()
        contender.ready(self.standin.url, profile)
        began = time.monotonic()
        process = contender.start(self.standin.url, profile, self.log, made_ready=True)
        result = {"ok": False}
        try:
            deadline = began + LOAD_TIMEOUT
            while not self.standin.loaded():
                if time.monotonic() > deadline or process.poll() is not None:
                    return result
                time.sleep(0.002)
            result = {"ok": True, "ms": (time.monotonic() - began) * 1000}
            if memory:
                time.sleep(self.options.settle)
                result.update(tree_memory(process.pid))
            return result
        finally:
            stop_tree(process)
            time.sleep(0.3)

    def watched_start(self, contender, profile, server, title, colour, column=-1):
        """Milliseconds from exec to the window of that title being mapped, and to the colour showing in one
        column of it (the page painted)."""
        watcher = subprocess.Popen([os.path.join(HELPERS, "xwatch"), title, colour, str(LOAD_TIMEOUT),
                                    str(column)], stdout=subprocess.PIPE, text=True)
        time.sleep(0.05)  # the watcher is connected and looking before the program starts
        began = time.monotonic()
        process = contender.start(server, profile, self.log)
        try:
            out, _ = watcher.communicate(timeout=LOAD_TIMEOUT + 5)
        except subprocess.TimeoutExpired:
            watcher.kill()
            out, _ = watcher.communicate()
        finally:
            stop_tree(process)
            time.sleep(0.3)
        marks = dict(line.split() for line in out.splitlines() if len(line.split()) == 2)
        result = {"ok": "painted" in marks}
        for name in ("mapped", "painted"):
            if name in marks:
                result[name + "_ms"] = (float(marks[name]) - began) * 1000
        return result

    def interleaved(self, keys, runs, warm, memory_runs, offline=False, found=None):
        """Runs each contender `runs` times after one warm-up, rotating the order every round."""
        found = found or contenders()
        keys = [key for key in keys if key in found]
        if offline and "ours" in found:
            keys += ["ours:offline", "ours:painted"] + (["bare:painted"] if "bare" in found else [])
        samples = {key: [] for key in keys}
        warm_profiles = {key: self.profile(f"warm-{key.replace(':', '-')}") for key in keys}

        def one(key, round_number):
            profile = warm_profiles[key] if warm else self.profile()
            if key == "ours:offline":  # a server that refuses: the offline page, its button painted
                return self.watched_start(found["ours"], profile, f"http://127.0.0.1:{free_port()}", APP_NAME,
                                          OFFLINE_BUTTON_RGB)
            if key.endswith(":painted"):  # the app page's black heading painted, for a like-for-like
                base = key.split(":")[0]
                title = APP_NAME if base == "ours" else BARE_TITLE
                return self.watched_start(found[base], profile, self.standin.url, title, APP_TEXT_RGB,
                                          APP_TEXT_COLUMN)
            return self.start_to_load(found[key], profile, memory=0 <= round_number < memory_runs)

        for key in keys:
            one(key, -1)
        for round_number in range(runs):
            shift = round_number % len(keys)
            for key in keys[shift:] + keys[:shift]:
                sample = one(key, round_number)
                sample["round"] = round_number
                samples[key].append(sample)
                say(f"  {'warm' if warm else 'fresh'} {round_number + 1}/{runs} {key}: " +
                    (f"{sample.get('ms', sample.get('painted_ms', 0)):.0f} ms" if sample["ok"] else "failed"))
        return samples

    def second_start(self, tries):
        """Exec of a second copy to its exit while the first runs, and whether the first came to the front."""
        found = contenders()
        if "ours" not in found:
            return {"status": "n/a", "why": "program not built"}
        ours = found["ours"]
        bare = os.path.join(HELPERS, "bare_window")
        profile = self.profile("second-start")
        self.standin.clear()
        first = ours.start(self.standin.url, profile, self.log)
        decoy = None
        results = []
        try:
            deadline = time.monotonic() + LOAD_TIMEOUT
            while not self.standin.loaded() and time.monotonic() < deadline:
                time.sleep(0.01)
            first_windows = windows_of(first.pid)
            if not first_windows:
                return {"status": "n/a", "why": "the first copy showed no window"}
            decoy = subprocess.Popen([bare, "about:blank", os.path.join(profile, "decoy"), "--title", "Decoy"],
                                     stdout=subprocess.DEVNULL, stderr=self.log, start_new_session=True)
            for _ in range(tries):
                if not self.bring_to_front(decoy.pid):
                    return {"status": "n/a", "why": "could not put another window in front"}
                began = time.monotonic()
                second = ours.start(self.standin.url, profile, self.log)
                try:
                    second.wait(timeout=5)
                    elapsed = (time.monotonic() - began) * 1000
                except subprocess.TimeoutExpired:
                    stop_tree(second)
                    return {"status": "n/a", "why": "the second copy did not end within 5 s (no guard yet?)"}
                front = False
                deadline = time.monotonic() + 1.0
                while time.monotonic() < deadline and not front:
                    front = active_window() in first_windows
                    time.sleep(0.02)
                results.append({"ms": elapsed, "exit_code": second.returncode, "first_in_front": front})
        finally:
            if decoy:
                stop_tree(decoy)
            stop_tree(first)
        times = [r["ms"] for r in results]
        return {"status": "ok", "runs": results, "median_ms": statistics.median(times),
                "max_ms": max(times), "first_in_front": all(r["first_in_front"] for r in results),
                "engine_libraries_ms": statistics.median(exec_to_exit([bare]) for _ in range(tries)),
                "no_libraries_ms": statistics.median(exec_to_exit(["/bin/true"]) for _ in range(tries))}

    def bring_to_front(self, pid):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            windows = windows_of(pid)
            if windows:
                run_text(["xdotool", "windowactivate", "--sync", str(windows[0])])
                if active_window() in windows:
                    return True
            time.sleep(0.05)
        return False

    def relay(self, sequential, concurrent):
        """Added latency of a sign-in return through the relay, and many returns at once."""
        found = contenders()
        if "ours" not in found:
            return {"status": "n/a", "why": "program not built"}
        try:
            remote = Standin(self.workdir, host="127.0.0.2")
        except (OSError, RuntimeError) as error:
            return {"status": "n/a", "why": f"no stand-in on 127.0.0.2: {error}"}
        callback_port = free_port()
        remote.post("/__config", {"health": {"callback_port": callback_port},
                                  "routes": [{"method": "*", "path": SIGN_IN_RETURN, "status": 200,
                                              "body": "signed in"}]})
        program = found["ours"].start(remote.url, self.profile("relay"), self.log)
        try:
            if not wait_for_port("127.0.0.1", callback_port, 15):
                return {"status": "n/a", "why": "no relay listened on the callback port within 15 s"}
            through, direct = [], []
            for number in range(sequential):
                target = f"{SIGN_IN_RETURN}?code=c{number}&state=s{number}"
                # Alternate which goes first, so that neither always meets a warmer server.
                pair = [(through, "127.0.0.1", callback_port), (direct, "127.0.0.2", remote.port)]
                for samples, host, port in (pair if number % 2 else pair[::-1]):
                    began = time.perf_counter()
                    status = get_status(host, port, target)
                    if status == 200:
                        samples.append((time.perf_counter() - began) * 1000)
            result = {"status": "ok", "sequential": sequential,
                      "through_ms": summary(through), "direct_ms": summary(direct),
                      "errors_through": sequential - len(through), "errors_direct": sequential - len(direct)}
            result["added_p50_ms"] = result["through_ms"]["p50"] - result["direct_ms"]["p50"]
            result["added_p99_ms"] = result["through_ms"]["p99"] - result["direct_ms"]["p99"]
            result["concurrent"] = {
                "through": burst("127.0.0.1", callback_port, concurrent),
                "direct": burst("127.0.0.2", remote.port, concurrent),
            }
            return result
        finally:
            stop_tree(program)
            remote.stop()


def exec_to_exit(argv):
    """Milliseconds a program takes to start and end; the bare window without arguments ends in main, so its
    time is what loading the GTK and WebKit libraries costs any process linked to them."""
    began = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - began) * 1000


def wait_for_port(host, port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def get_status(host, port, target, timeout=10):
    connection = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        connection.request("GET", target)
        answer = connection.getresponse()
        answer.read()
        return answer.status
    except (OSError, http.client.HTTPException):
        return None
    finally:
        connection.close()


def burst(host, port, count):
    """`count` sign-in returns sent at the same moment; errors are anything but 200."""
    gate = threading.Barrier(count)
    statuses = [None] * count
    took = [0.0] * count

    def send(number):
        gate.wait()
        began = time.perf_counter()
        statuses[number] = get_status(host, port, f"{SIGN_IN_RETURN}?code=b{number}&state=s{number}", 30)
        took[number] = (time.perf_counter() - began) * 1000

    threads = [threading.Thread(target=send, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return {"count": count, "errors": sum(1 for s in statuses if s != 200),
            "slowest_ms": round(max(took), 1), "p50_ms": round(statistics.median(took), 1)}


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, round(fraction * (len(ordered) - 1))))
    return ordered[index]


def summary(values):
    return {"n": len(values), "p50": percentile(values, 0.5), "p25": percentile(values, 0.25),
            "p75": percentile(values, 0.75), "p99": percentile(values, 0.99),
            "min": min(values, default=float("nan")), "max": max(values, default=float("nan"))}


def stripped_size(path, strip="strip"):
    folder = tempfile.mkdtemp()
    try:
        stripped = os.path.join(folder, "stripped")
        subprocess.run([strip, "--strip-all", "-o", stripped, path], check=True)
        return os.path.getsize(stripped)
    finally:
        shutil.rmtree(folder)


def sizes():
    """The program as it runs: on Linux the executable and the window module it loads, stripped."""
    result = {}
    if os.path.exists(PROGRAM):
        parts = [PROGRAM] + ([WINDOW_MODULE] if os.path.exists(WINDOW_MODULE) else [])
        result["linux_unstripped_bytes"] = sum(os.path.getsize(part) for part in parts)
        result["linux_stripped_bytes"] = sum(stripped_size(part) for part in parts)
        result["linux_stripped_executable_bytes"] = stripped_size(PROGRAM)
    if os.path.exists(WINDOWS_EXE):
        result["windows_exe_bytes"] = os.path.getsize(WINDOWS_EXE)
        if shutil.which("x86_64-w64-mingw32-strip"):
            result["windows_stripped_bytes"] = stripped_size(WINDOWS_EXE, "x86_64-w64-mingw32-strip")
    return result


# ---------------------------------------------------------------- reporting

def say(text):
    print(text, flush=True)


def ok_values(samples, field):
    return [s[field] for s in samples if s.get("ok") and field in s]


def pair_ratios(mine, theirs, field="ms", other_field="ms"):
    """Ratios of runs made in the same round, so that each pair saw the same machine."""
    by_round = {s["round"]: s for s in theirs if s.get("ok") and other_field in s}
    return [s[field] / by_round[s["round"]][other_field] for s in mine
            if s.get("ok") and field in s and s["round"] in by_round]


def describe(values, unit="ms", digits=0):
    if not values:
        return "n/a"
    text = f"{statistics.median(values):.{digits}f} {unit}"
    if len(values) > 1:
        text += f" (IQR {percentile(values, .25):.{digits}f}-{percentile(values, .75):.{digits}f}, n={len(values)})"
    return text


def ratio_text(values):
    if not values:
        return "n/a"
    return f"{statistics.median(values):.2f}x (pairs {min(values):.2f}-{max(values):.2f})"


def build_report(results):
    lines = []
    found = contenders()
    labels = {key: c.label for key, c in found.items()}
    headings = {"fresh": "Start-up to the app's load beacon, fresh profile",
                "warm": "Start-up to the app's load beacon, warm profile",
                "remote": f"Start-up with the server {REMOTE_DELAY_MS} ms away (every answer {REMOTE_DELAY_MS} ms "
                          f"late), fresh profile",
                "remote-tls": f"Start-up with the server {REMOTE_DELAY_MS} ms away over HTTPS (every answer "
                              f"{REMOTE_DELAY_MS} ms late; a certificate from a test authority every program "
                              f"trusts), fresh profile"}
    for profile, heading in headings.items():
        samples = results["startup"].get(profile, {})
        if not samples:
            continue
        lines.append(f"**{heading}**")
        lines.append("")
        lines.append(f"| program | median (IQR) | PSS MB | RSS MB | processes |")
        lines.append("|---|---|---|---|---|")
        for key, runs in samples.items():
            if key in ("ours:offline", "ours:painted", "bare:painted"):
                continue
            pss, rss = ok_values(runs, "pss_mb"), ok_values(runs, "rss_mb")
            procs = ok_values(runs, "processes")
            failed = sum(1 for s in runs if not s.get("ok"))
            memory = (f"{describe(pss, '', 0)} | {describe(rss, '', 0)} | {statistics.median(procs):.0f}"
                      if pss else "- | - | -")
            lines.append(f"| {labels.get(key, key)} | {describe(ok_values(runs, 'ms'))}"
                         f"{f' ({failed} failed)' if failed else ''} | {memory} |")
        if "ours" in samples:
            lines.append("")
            lines.append("| ratio, pair by pair | start-up | PSS |")
            lines.append("|---|---|---|")
            for other in ("minibrowser", "chromium", "bare"):
                if other in samples:
                    lines.append(f"| ours / {labels[other]} | {ratio_text(pair_ratios(samples['ours'], samples[other]))}"
                                 f" | {ratio_text(pair_ratios(samples['ours'], samples[other], 'pss_mb', 'pss_mb'))} |")
        if "ours:offline" in samples:
            offline = samples["ours:offline"]
            lines.append("")
            lines.append(f"- Offline start (server refuses): window mapped "
                         f"{describe(ok_values(offline, 'mapped_ms'))}, offline page painted "
                         f"{describe(ok_values(offline, 'painted_ms'))}")
            lines.append(f"- offline page painted / online load, pair by pair: "
                         f"{ratio_text(pair_ratios(offline, samples['ours'], 'painted_ms'))}; "
                         f"painted - online load, median: "
                         f"{median_difference(offline, samples['ours'], 'painted_ms', 'ms'):+.0f} ms")
            for key, label in (("ours:painted", "this program"), ("bare:painted", "bare engine window")):
                if key in samples:
                    lines.append(f"- online, {label}: window mapped {describe(ok_values(samples[key], 'mapped_ms'))}"
                                 f", app page painted {describe(ok_values(samples[key], 'painted_ms'))}")
            if "ours:painted" in samples:
                lines.append(f"- offline page painted / online app page painted, pair by pair: "
                             f"{ratio_text(pair_ratios(offline, samples['ours:painted'], 'painted_ms', 'painted_ms'))}"
                             f"; difference, median: "
                             f"{median_difference(offline, samples['ours:painted'], 'painted_ms', 'painted_ms'):+.0f}"
                             f" ms")
        lines.append("")
    settings = results.get("settings")
    if settings:
        lines.append("**Engine settings, fresh profile** (each variant against its default, pair by pair)")
        lines.append("")
        lines.append("| variant | start-up | PSS MB | start-up ratio | PSS ratio |")
        lines.append("|---|---|---|---|---|")
        for key, runs in settings.items():
            base = key.split(":")[0]
            base_runs = settings.get(base, [])
            lines.append(f"| {labels.get(key, key)} | {describe(ok_values(runs, 'ms'))} | "
                         f"{describe(ok_values(runs, 'pss_mb'), '', 0)} | "
                         f"{ratio_text(pair_ratios(runs, base_runs)) if key != base else '1'} | "
                         f"{ratio_text(pair_ratios(runs, base_runs, 'pss_mb', 'pss_mb')) if key != base else '1'} |")
        lines.append("")
    second = results.get("second_start", {})
    if second.get("status") == "ok":
        lines.append(f"- Second start: median {second['median_ms']:.0f} ms, max {second['max_ms']:.0f} ms, "
                     f"first window in front: {'yes' if second['first_in_front'] else 'no'}; "
                     f"for scale, exec to exit of a process linked to GTK and WebKit that ends in main: "
                     f"{second['engine_libraries_ms']:.0f} ms, of /bin/true: {second['no_libraries_ms']:.0f} ms")
    else:
        lines.append(f"- Second start: n/a ({second.get('why', 'not run')})")
    relay = results.get("relay", {})
    if relay.get("status") == "ok":
        through, direct = relay["through_ms"], relay["direct_ms"]
        lines.append(f"- Relay, {relay['sequential']} sign-in returns: through p50 {through['p50']:.2f} ms, "
                     f"p99 {through['p99']:.2f} ms; straight p50 {direct['p50']:.2f} ms, p99 {direct['p99']:.2f} ms;"
                     f" added p50 {relay['added_p50_ms']:+.2f} ms, p99 {relay['added_p99_ms']:+.2f} ms; errors "
                     f"{relay['errors_through']} through, {relay['errors_direct']} straight")
        for way in ("through", "direct"):
            burst_result = relay["concurrent"][way]
            lines.append(f"- {burst_result['count']} returns at once, {way}: {burst_result['errors']} errors, "
                         f"p50 {burst_result['p50_ms']} ms, slowest {burst_result['slowest_ms']} ms")
    else:
        lines.append(f"- Relay: n/a ({relay.get('why', 'not run')})")
    size = results.get("size", {})
    if "linux_stripped_bytes" in size:
        lines.append(f"- Size: stripped Linux program {size['linux_stripped_bytes'] / 1024:.0f} KiB, executable and "
                     f"window module together ({size['linux_stripped_bytes']} bytes; the executable alone "
                     f"{size['linux_stripped_executable_bytes']}; unstripped {size['linux_unstripped_bytes']})")
    else:
        lines.append("- Size: n/a (program not built)")
    if "windows_stripped_bytes" in size:
        lines.append(f"- Windows exe (release, static C++ runtime): {size['windows_stripped_bytes'] / 1024:.0f} KiB "
                     f"stripped, {size['windows_exe_bytes'] / 1024:.0f} KiB as built")
    elif "windows_exe_bytes" in size:
        lines.append(f"- Windows exe: {size['windows_exe_bytes'] / 1024:.0f} KiB as built")
    else:
        lines.append("- Windows exe: n/a (not built: the mingw-w64 toolchain is missing)")
    return "\n".join(lines)


def median_difference(mine, theirs, field, other_field):
    by_round = {s["round"]: s[other_field] for s in theirs if s.get("ok") and other_field in s}
    differences = [s[field] - by_round[s["round"]] for s in mine
                   if s.get("ok") and field in s and s["round"] in by_round]
    return statistics.median(differences) if differences else float("nan")


def put_in_readme(results):
    """Replaces the table between the markers in bench/README.md with this run's."""
    path = os.path.join(ROOT, "bench", "README.md")
    with open(path) as source:
        text = source.read()
    begin, end = "<!-- latest run: begin -->", "<!-- latest run: end -->"
    if begin not in text or end not in text:
        return
    m = results["machine"]
    block = (f"{begin}\nRun {results['when']} on {m['cpu']}, {m['cores']} cores, {m['memory_gb']} GB, Debian 12, "
             f"kernel {m['kernel']}, WebKitGTK {m['webkitgtk']}, {m['chromium'].split(' built')[0]}, "
             f"{'a' if m.get('gpu_render_node') else 'no'} GPU render node; load average "
             f"at the end {m['load_average'][0]:.1f}. Program: {results['program']}. Options: {results['options']}.\n\n"
             f"{results['table']}\n{end}")
    text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
    with open(path, "w") as out:
        out.write(text)


def machine():
    cpu = "unknown"
    with open("/proc/cpuinfo") as source:
        for line in source:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as source:
        memory_kb = int(source.readline().split()[1])
    return {"cpu": cpu, "cores": os.cpu_count(), "memory_gb": round(memory_kb / 1024 / 1024, 1),
            "kernel": platform.release(), "load_average": os.getloadavg(),
            "webkitgtk": run_text(["pkg-config", "--modversion", "webkit2gtk-4.1"]).strip(),
            "chromium": run_text(["chromium", "--version"]).strip(),
            "gpu_render_node": has_gpu_render_node()}


def remote_start_up(workdir, options, keys, authority=None):
    """Fresh starts against a stand-in whose every answer is a round trip late; over HTTPS with a certificate
    from `authority`, which every contender then trusts."""
    remote = Standin(workdir, delay=REMOTE_DELAY_MS / 1000, tls=authority)
    try:
        found = contenders()
        if authority:
            found = {key: trusting(contender, authority) for key, contender in found.items()}
        return Bench(workdir, remote, options).interleaved(keys, options.runs, False, 0, found=found)
    finally:
        remote.stop()


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=10, help="measured runs per program and profile")
    parser.add_argument("--memory-runs", type=int, default=4, help="of those, how many also measure memory")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after load before memory is read")
    parser.add_argument("--settings-runs", type=int, default=6, help="runs per engine-setting variant; 0 skips")
    parser.add_argument("--only", default="", help="comma-separated programs to start (default: all)")
    parser.add_argument("--skip", default="", help="comma-separated phases to skip: "
                                                   "fresh,warm,remote,remote-tls,settings,second,relay")
    parser.add_argument("--readme", action="store_true", help="put the table into bench/README.md")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, profiles)")
    parser.add_argument("--no-build", action="store_true", help="(handled by bench/run)")
    options = parser.parse_args()
    skip = set(filter(None, options.skip.split(",")))

    become_subreaper()
    results_dir = os.path.join(ROOT, "bench", "results")
    os.makedirs(results_dir, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="tallyfold-bench-")
    results = {"when": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
               "machine": machine(), "options": vars(options), "program": PROGRAM, "startup": {}}
    say(f"work folder {workdir}")
    keys = ["ours", "bare", "minibrowser", "chromium"]
    if options.only:
        keys = [key for key in keys if key in options.only.split(",")]
    with XDisplay(workdir):
        standin = Standin(workdir)
        try:
            bench = Bench(workdir, standin, options)
            if "fresh" not in skip:
                say("start-up, fresh profile")
                results["startup"]["fresh"] = bench.interleaved(keys, options.runs, False, options.memory_runs,
                                                                offline=True)
            if "warm" not in skip:
                say("start-up, warm profile")
                results["startup"]["warm"] = bench.interleaved(keys, options.runs, True, 0)
            if "remote" not in skip:
                say(f"start-up, server {REMOTE_DELAY_MS} ms away")
                results["startup"]["remote"] = remote_start_up(workdir, options, keys)
            if "remote-tls" not in skip:
                say(f"start-up, server {REMOTE_DELAY_MS} ms away over HTTPS")
                results["startup"]["remote-tls"] = remote_start_up(workdir, options, keys, TestAuthority(workdir))
            if "settings" not in skip and options.settings_runs > 0:
                say("engine settings")
                results["settings"] = bench.interleaved(
                    ["ours", "ours:dmabuf", "ours:no-compositing", "bare", "bare:dmabuf", "bare:engine-defaults",
                     "bare:viewer-cache", "bare:minibrowser-size"], options.settings_runs, False, options.settings_runs)
            if "second" not in skip:
                say("second start")
                results["second_start"] = bench.second_start(5)
            if "relay" not in skip:
                say("relay")
                results["relay"] = bench.relay(300, 200)
        finally:
            standin.stop()
    results["size"] = sizes()
    results["machine"]["load_average"] = os.getloadavg()
    table = build_report(results)
    results["table"] = table
    name = os.path.join(results_dir, results["when"].replace(":", "") + ".json")
    for path in (name, os.path.join(results_dir, "latest.json")):
        with open(path, "w") as out:
            json.dump(results, out, indent=1)
    say("")
    say(f"Machine: {results['machine']}")
    say(table)
    say(f"\nwritten {name}")
    if options.readme:
        put_in_readme(results)
    if not options.keep:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
