"""The fault explorer: runs schedules against the real program, in parallel.

Each worker process has its own fakes: the stateful registrar
(zone_registrar.py), tests/fake/connect_proxy.py's proxy in front of it, and
Debian's tinyproxy in front of that one.  The program runs once per trial,
in a clean environment that trusts only the test CA and reaches the
registrar only through the proxy the schedule names.  HTTP_PROXY and
http_proxy name the worker's own proxy as well: a program that followed a
redirect to http:// through either variable, or through HTTPS_PROXY, would
still reach only 127.0.0.1, where the request shows up as plain HTTP.
"""

import argparse
import ctypes
import fcntl
import json
import multiprocessing
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "fake"))

import connect_proxy  # noqa: E402
from invariants import BOUND, check  # noqa: E402
from make_certs import make_certs  # noqa: E402
from schedule import LISTINGS, describe, draw  # noqa: E402
from zone_registrar import FOREVER, Trial, ZoneRegistrar  # noqa: E402

TINYPROXY_CONF = """\
Port {port}
Listen 127.0.0.1
Timeout 60
MaxClients 32
LogFile "{prefix}/tinyproxy.log"
LogLevel Warning
PidFile "{prefix}/tinyproxy.pid"
Allow 127.0.0.1
ConnectPort 443
Upstream http 127.0.0.1:{upstream_port}
"""
LISTEN_WAIT = 10.0
IDLE_WAIT = 5.0
PROGRESS_EVERY = 10000  # schedules between progress lines on stderr


def _die_with_parent():
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _listener():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    return sock


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _ProxyLog:
    """connect_proxy's log, read for requests that are not CONNECT."""

    def __init__(self, worker):
        self.worker = worker

    def write(self, obj):
        trial = self.worker.registrar.trial
        if trial is not None and obj.get("method") not in (None, "CONNECT"):
            with trial.lock:
                trial.plain_http.append(obj.get("request_line", ""))


class Worker:
    """One set of fakes, and the program run against them one trial at a time."""

    def __init__(self, certs, workdir, binary):
        self.certs = Path(certs)
        self.workdir = Path(workdir)
        self.binary = binary
        self.tinyproxy = None
        self.registrar = ZoneRegistrar(str(self.certs / "good.pem"),
                                       str(self.certs / "good.key"))
        proxy = connect_proxy.Proxy(argparse.Namespace(
            target_port=self.registrar.port, refuse=None, delay_ms=0.0,
            max_seconds=FOREVER, log=None))
        proxy.log = _ProxyLog(self)
        listener = _listener()
        self.proxy_url = "http://127.0.0.1:%d" % listener.getsockname()[1]
        threading.Thread(target=proxy.run, args=(listener,), daemon=True).start()
        self.tinyproxy_url = self._start_tinyproxy(listener.getsockname()[1])
        self.home = self.workdir / "home"
        self.home.mkdir(parents=True, exist_ok=True)

    def _start_tinyproxy(self, upstream_port):
        binary = shutil.which("tinyproxy", path="/usr/bin:/usr/sbin:/bin:/sbin")
        if binary is None:
            raise SystemExit("tinyproxy is missing (Debian package tinyproxy: "
                             "tools/deps tinyproxy)")
        prefix = self.workdir / "tinyproxy"
        prefix.mkdir(parents=True, exist_ok=True)
        port = _free_port()
        conf = prefix / "tinyproxy.conf"
        conf.write_text(TINYPROXY_CONF.format(port=port, prefix=prefix,
                                              upstream_port=upstream_port))
        self.tinyproxy = subprocess.Popen([binary, "-d", "-c", str(conf)],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL,
                                          preexec_fn=_die_with_parent)
        deadline = time.monotonic() + LISTEN_WAIT
        while time.monotonic() < deadline and self.tinyproxy.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                    return "http://127.0.0.1:%d" % port
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise SystemExit("tinyproxy did not start on 127.0.0.1:%d" % port)

    def stop(self):
        proc, self.tinyproxy = self.tinyproxy, None
        if proc is None or proc.poll() is not None:
            return
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()

    def environment(self, schedule):
        https_proxy = self.tinyproxy_url if schedule["proxy"] == "tinyproxy" else self.proxy_url
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "TZ": "UTC", "HOME": str(self.home),
               "SSL_CERT_FILE": str(self.certs / "ca.pem"), "HTTPS_PROXY": https_proxy,
               "HTTP_PROXY": self.proxy_url, "http_proxy": self.proxy_url}
        # A sanitizer build's settings pass through; they change nothing else.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def run(self, schedule, confirm_without_apply=False):
        """Runs one trial; returns (run, trial, violations)."""
        trial = Trial(schedule, confirm_without_apply)
        self.registrar.trial = trial
        env = self.environment(schedule)
        argv = [self.binary] + schedule["argv"]
        start = time.monotonic()
        with _settings_guard():
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=_die_with_parent)
            try:
                out, err = proc.communicate(timeout=BOUND)
                timed_out = False
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                out, err = proc.communicate()
                timed_out = True
        run = {"rc": proc.returncode, "stdout": out, "stderr": err, "timed_out": timed_out,
               "seconds": time.monotonic() - start, "argv": argv, "env": env}
        trial.wait_idle(IDLE_WAIT)
        return run, trial, check(schedule, run, trial)


class _settings_guard:
    """Holds the shared lock on the compiled-in settings file, as the
    whole-binary tests do when they run without one (tests/e2e/harness.py),
    so a test that writes that file never runs beside a trial. It takes the
    lock through "<path>.turn", as they do, so that a writer waiting for the
    lock is not kept out by trials that start after it."""

    def __enter__(self):
        path = os.environ.get("DNSPIN_SETTINGS_FILE")
        self.fd = None
        if path and os.path.isdir(os.path.dirname(path)):
            turn = os.open(path + ".turn", os.O_RDWR | os.O_CREAT, 0o644)
            try:
                fcntl.flock(turn, fcntl.LOCK_EX)
                self.fd = os.open(path + ".lock", os.O_RDWR | os.O_CREAT, 0o644)
                fcntl.flock(self.fd, fcntl.LOCK_SH)
            finally:
                os.close(turn)
        return self

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)


# ---------------------------------------------------------------------------
# Running many trials


def _worker_main(certs, workdir, binary, seed, listing, tasks, results):
    """Runs the trials it takes from `tasks` until a None; puts a result per
    trial and then None into `results`, also when it fails."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    worker = None
    try:
        worker = Worker(certs, workdir, binary)
        while True:
            number = tasks.get()
            if number is None:
                return
            schedule = draw(seed, number, listing)
            run, _trial, violations = worker.run(schedule)
            results.put((number, describe(schedule), violations, run["seconds"]))
    finally:
        if worker is not None:
            worker.stop()
        results.put(None)


def _results(results, workers):
    """The results of the workers until each has said it is done, or has died."""
    finished = 0
    while finished < len(workers):
        try:
            item = results.get(timeout=5)
        except queue.Empty:
            if not any(w.is_alive() for w in workers):
                return
            continue
        if item is None:
            finished += 1
        else:
            yield item


def violation_line(seed, number, invariant, detail, description):
    return ("violation: seed=%s trial=%d invariant=%s: %s | schedule: %s"
            % (seed, number, invariant, detail, description))


def explore(binary, seed, trials, jobs, first=0, listing=None, out=sys.stdout):
    """Runs trials first .. first+trials-1 of `seed` on `jobs` workers, prints a
    line per violation as it is found; returns the number of violations."""
    scratch = Path(tempfile.mkdtemp(prefix="dnspin-chaos-"))
    try:
        make_certs(str(scratch / "certs"))
        context = multiprocessing.get_context("fork")
        tasks, results = context.Queue(), context.Queue()
        for number in range(first, first + trials):
            tasks.put(number)
        jobs = max(1, min(jobs, trials))
        for _ in range(jobs):
            tasks.put(None)
        workers = [context.Process(target=_worker_main,
                                   args=(str(scratch / "certs"), str(scratch / ("w%d" % i)),
                                         binary, seed, listing, tasks, results))
                   for i in range(jobs)]
        for w in workers:
            w.start()
        done = violations = 0
        tally = {}
        slowest = (0.0, None)
        start = time.monotonic()
        try:
            for number, description, found, seconds in _results(results, workers):
                done += 1
                slowest = max(slowest, (seconds, number))
                for invariant, detail in found:
                    violations += 1
                    tally[invariant] = tally.get(invariant, 0) + 1
                    print(violation_line(seed, number, invariant, detail, description),
                          file=out, flush=True)
                if done % PROGRESS_EVERY == 0:
                    print("chaos: %d of %d schedules, %d violations so far"
                          % (done, trials, violations), file=sys.stderr, flush=True)
        finally:
            for w in workers:
                w.join(timeout=30)
                if w.is_alive():
                    w.terminate()
                    w.join()
        elapsed = time.monotonic() - start
        print("chaos: %d jobs, %.0f s, %.1f schedules a second; slowest trial %s (%.1f s)"
              % (jobs, elapsed, done / elapsed if elapsed else 0.0, slowest[1], slowest[0]),
              file=out)
        for invariant in sorted(tally):
            print("chaos: %s violated %d times" % (invariant, tally[invariant]), file=out)
        if done != trials:
            print("chaos: only %d of %d schedules ran" % (done, trials), file=out)
            violations += trials - done
        print("chaos: %d schedules, %d violations" % (done, violations), file=out, flush=True)
        return violations
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def replay(binary, seed, number, listing=None, out=sys.stdout):
    """Runs one trial with everything shown; returns its number of violations."""
    scratch = Path(tempfile.mkdtemp(prefix="dnspin-chaos-"))
    worker = None
    try:
        make_certs(str(scratch / "certs"))
        worker = Worker(scratch / "certs", scratch / "w0", binary)
        schedule = draw(seed, number, listing)
        run, trial, found = worker.run(schedule)

        def show(title, value):
            """A text as it is, a list an item a line, a dict a key a line."""
            print("--- %s" % title, file=out)
            if isinstance(value, str):
                lines = [value]
            elif isinstance(value, list):
                lines = [json.dumps(item) for item in value] or ["(none)"]
            else:
                lines = ["%s: %s" % (k, json.dumps(v)) for k, v in value.items()]
            print("\n".join(lines), file=out)

        show("schedule", describe(schedule))
        show("schedule in full", {k: v for k, v in schedule.items() if k != "records"})
        show("command line", " ".join(run["argv"]))
        show("environment", run["env"])
        show("zone before", schedule["records"])
        show("requests the registrar received", trial.requests)
        show("change replies sent", trial.change_replies)
        show("plain HTTP requests at the proxy", trial.plain_http)
        show("changes applied", trial.zone.applied)
        show("zone after", trial.zone.records)
        show("exit status", "%s after %.2f s%s" % (run["rc"], run["seconds"],
                                                 " (killed)" if run["timed_out"] else ""))
        show("stdout", run["stdout"].decode("utf-8", "replace"))
        show("stderr", run["stderr"].decode("utf-8", "replace"))
        for invariant, detail in found:
            print(violation_line(seed, number, invariant, detail, describe(schedule)), file=out)
        print("chaos: 1 schedules, %d violations" % len(found), file=out)
        return len(found)
    finally:
        if worker is not None:
            worker.stop()
        shutil.rmtree(scratch, ignore_errors=True)


def main(argv, default_binary):
    p = argparse.ArgumentParser(
        prog="tools/chaos",
        description="Randomized fault explorer: runs the program against a stateful fake "
                    "registrar under random faults and checks its promises on every trial.")
    p.add_argument("--seed", default="1", help="seed of the schedules (any text; default 1)")
    p.add_argument("--trials", type=int, default=200, help="number of schedules (default 200)")
    p.add_argument("--first", type=int, default=0, help="number of the first trial (default 0)")
    p.add_argument("--trial", type=int, help="replay this one trial with everything shown")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 2,
                   help="trials run at once, each worker with its own fakes (default: CPUs)")
    p.add_argument("--listing", choices=LISTINGS,
                   help="list every host in this form (default: drawn per schedule)")
    p.add_argument("--binary", default=default_binary,
                   help="the program under test (default %(default)s)")
    args = p.parse_args(argv)
    if not os.access(args.binary, os.X_OK):
        p.error("%s is not an executable file; build it first (tools/test, or cmake "
                "--build build-test)" % args.binary)
    binary = os.path.abspath(args.binary)
    if args.trial is not None:
        return 1 if replay(binary, args.seed, args.trial, args.listing) else 0
    return 1 if explore(binary, args.seed, args.trials, args.jobs, args.first,
                        args.listing) else 0
