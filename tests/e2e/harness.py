"""Helpers for whole-binary tests of dnspin and for its benchmark.

- FakeRegistrar: starts tests/fake/registrar.py (or, for HTTP/2's framing,
  tests/fake/h2_registrar.py) behind tests/fake/connect_proxy.py, reads their
  logs and stops them by PID.
- run_dnspin(): runs $DNSPIN_BIN in a clean environment that trusts only the
  test CA, optionally through a FakeRegistrar, optionally with the installation
  settings file present ($DNSPIN_SETTINGS_FILE, guarded by a lock so parallel
  test processes never see each other's file), optionally measuring its peak
  RSS.
- short_limit_bin(): the same program with a hard limit of a few seconds;
  short_bounds_bin(): with a TLS handshake and request bound of a few.
- progress_messages() / stderr_lines(): read the progress log on stderr.
- KEY, KEY_QUOTING, assert_no_key(): catch an API key leaking into output;
  run_dnspin() checks the output of every run for both.
"""

import contextlib
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
FAKE_DIR = HERE.parent / "fake"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

sys.path.insert(0, str(FAKE_DIR))
sys.path.insert(0, str(HERE.parent))
from make_certs import SERVER_CERTS, make_certs  # noqa: E402
from source_constants import shipped_pass_limit  # noqa: E402,F401

API_HOST = "www.namesilo.com"

# Plain key: letters and digits only, distinctive enough that any appearance
# in output is a leak.
KEY = "zq9KEYxx7"
# Key with the characters that quoting and URL encoding change: a double
# quote, a backslash and a blank.
KEY_QUOTING = 'zq9K"E\\Y x7'

PORT_FILE_WAIT = 10.0
STOP_WAIT = 5.0
LOCK_WAIT = 600.0

LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


# ---------------------------------------------------------------------------
# Processes


def _wait_port_file(path, proc, what, stderr_path):
    deadline = time.monotonic() + PORT_FILE_WAIT
    while time.monotonic() < deadline:
        try:
            text = Path(path).read_text()
        except FileNotFoundError:
            text = ""
        if text.endswith("\n"):
            return int(text)
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    err = Path(stderr_path).read_text(errors="replace") if os.path.exists(stderr_path) else ""
    raise RuntimeError("%s did not start (exit %s):\n%s" % (what, proc.poll(), err))


def stop_process(proc, wait=STOP_WAIT):
    """SIGTERM proc by its PID, then SIGKILL if it is still there after `wait` s."""
    if proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=wait)
    except subprocess.TimeoutExpired:
        try:
            os.kill(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=wait)


def _read_jsonl(path):
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    # A line still being written has no newline yet; leave it for next time.
    return [json.loads(line) for line in text.split("\n")[:-1] if line]


class FakeRegistrar:
    """A running fake registrar and the CONNECT proxy in front of it.

    With h2, the registrar is the HTTP/2 one, which takes only the script
    and the certificate. Attributes: proxy_url ("http://127.0.0.1:PORT"),
    proxy_port, port (the registrar's own TLS port on 127.0.0.1), workdir.
    """

    def __init__(self, certs, script, workdir, cert="good", tls_max=None, tls_min=None,
                 alpn=None, no_tls_accept_hang=False, proxy_refuse=None,
                 proxy_delay_ms=None, max_seconds=300, bind=None, h2=False):
        self.certs = Path(certs)
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.script_path = self.workdir / "script.json"
        self.script_path.write_text(json.dumps(script))
        self.log_path = self.workdir / "registrar.log"
        self.proxy_log_path = self.workdir / "proxy.log"
        self._procs = []

        if cert not in SERVER_CERTS:
            raise ValueError("unknown cert %r (have %s)" % (cert, ", ".join(SERVER_CERTS)))
        cmd = [PYTHON, str(FAKE_DIR / ("h2_registrar.py" if h2 else "registrar.py")),
               "--port-file", str(self.workdir / "registrar.port"),
               "--script", str(self.script_path), "--log", str(self.log_path),
               "--cert", str(self.certs / (cert + ".pem")),
               "--key", str(self.certs / (cert + ".key")),
               "--max-seconds", str(max_seconds)]
        if tls_max:
            cmd += ["--tls-max", tls_max]
        if tls_min:
            cmd += ["--tls-min", tls_min]
        if alpn is not None:
            cmd += ["--alpn", alpn]
        if no_tls_accept_hang:
            cmd += ["--no-tls-accept-hang"]
        if bind:
            cmd += ["--bind", bind]
        try:
            self.port = self._start(cmd, "registrar")
            cmd = [PYTHON, str(FAKE_DIR / "connect_proxy.py"),
                   "--port-file", str(self.workdir / "proxy.port"),
                   "--target-port", str(self.port), "--log", str(self.proxy_log_path),
                   "--max-seconds", str(max_seconds)]
            if proxy_refuse:
                cmd += ["--refuse", str(proxy_refuse)]
            if proxy_delay_ms:
                cmd += ["--delay-ms", str(proxy_delay_ms)]
            self.proxy_port = self._start(cmd, "proxy")
        except BaseException:
            self.stop()
            raise
        self.proxy_url = "http://127.0.0.1:%d" % self.proxy_port

    def _start(self, cmd, name):
        port_file = cmd[cmd.index("--port-file") + 1]
        stderr_path = self.workdir / (name + ".stderr")
        with open(stderr_path, "wb") as err:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        self._procs.append(proc)
        return _wait_port_file(port_file, proc, name, stderr_path)

    def requests(self):
        """Requests the registrar received, oldest first (dicts with conn, method,
        target, version, headers)."""
        return [e for e in _read_jsonl(self.log_path) if "event" not in e]

    def events(self):
        """Registrar connection/handshake events, oldest first."""
        return [e for e in _read_jsonl(self.log_path) if "event" in e]

    def connections(self):
        """Number of TCP connections the registrar accepted."""
        return sum(1 for e in self.events() if e["event"] == "connection")

    def proxy_log(self):
        """Requests the proxy received (dicts with request_line, method, target,
        version, headers)."""
        return [e for e in _read_jsonl(self.proxy_log_path) if "event" not in e]

    def proxy_events(self):
        return [e for e in _read_jsonl(self.proxy_log_path) if "event" in e]

    def env(self):
        """Environment entries that send dnspin through this proxy."""
        return {"HTTPS_PROXY": self.proxy_url}

    def stop(self):
        for proc in reversed(self._procs):
            stop_process(proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class RegistrarFactory:
    """Starts FakeRegistrars for one test and stops them all at teardown."""

    def __init__(self, certs, tmpdir):
        self.certs = certs
        self.tmpdir = Path(tmpdir)
        self.started = []

    def start(self, script, cert="good", tls_max=None, proxy_refuse=None,
              proxy_delay_ms=None, **kwargs):
        workdir = self.tmpdir / ("registrar%d" % len(self.started))
        reg = FakeRegistrar(self.certs, script, workdir, cert=cert, tls_max=tls_max,
                            proxy_refuse=proxy_refuse, proxy_delay_ms=proxy_delay_ms,
                            **kwargs)
        self.started.append(reg)
        return reg

    def stop_all(self):
        for reg in self.started:
            reg.stop()


# ---------------------------------------------------------------------------
# The installation settings file
#
# The binary reads one fixed path, shared by every test process.  Invariant:
# that file exists only while some process holds the exclusive lock on
# "<path>.lock".  Runs without settings hold the shared lock and check that
# the file is absent.  Either lock is held until the program is past reading
# the file: until it ends or, for a run through a FakeRegistrar, until its
# first connection to the proxy (_wait_past_the_settings).

_held_settings = None  # path written by settings_file() in this process


def settings_path():
    """The compiled-in settings path from $DNSPIN_SETTINGS_FILE, or None."""
    p = os.environ.get("DNSPIN_SETTINGS_FILE")
    return Path(p) if p else None


def _writable_settings_path():
    path = settings_path()
    if path is None:
        pytest.skip("DNSPIN_SETTINGS_FILE is not set")
    build = os.environ.get("DNSPIN_TEST_BUILD_DIR")
    if not build:
        pytest.skip("DNSPIN_TEST_BUILD_DIR is not set; not writing %s" % path)
    build = Path(build).resolve()
    resolved = path.parent.resolve() / path.name
    if build not in resolved.parents:
        pytest.skip("settings file %s is outside the build directory %s; not writing it"
                    % (path, build))
    return resolved


def _lockable(path):
    build = os.environ.get("DNSPIN_TEST_BUILD_DIR")
    if not build:
        return False
    resolved = path.parent.resolve() / path.name
    return Path(build).resolve() in resolved.parents


def _take(fd, mode, deadline, name):
    while True:
        try:
            fcntl.flock(fd, mode | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for lock %s" % name)
            time.sleep(0.005)


@contextlib.contextmanager
def _flock(path, mode):
    """Hold `mode` (LOCK_SH or LOCK_EX) on "<path>.lock". Whoever takes it
    first takes "<path>.turn", and lets go of that once it holds the lock: a
    writer waiting for the exclusive lock keeps the turn, so no new run
    gets the shared lock before it. Whole-binary test processes run at once,
    and without the turn their runs, overlapping, could keep the lock shared
    for as long as they all last; with it a writer waits only for the runs
    under way."""
    fds = []
    try:
        for suffix in (".turn", ".lock"):
            name = str(path) + suffix
            os.makedirs(os.path.dirname(name), exist_ok=True)
            fds.append(os.open(name, os.O_RDWR | os.O_CREAT, 0o644))
        turn, lock = fds
        deadline = time.monotonic() + LOCK_WAIT
        _take(turn, fcntl.LOCK_EX, deadline, str(path) + ".turn")
        try:
            _take(lock, mode, deadline, str(path) + ".lock")
        finally:
            fcntl.flock(turn, fcntl.LOCK_UN)
        yield
    finally:
        for fd in fds:
            os.close(fd)


def _remove_settings(path):
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    else:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


@contextlib.contextmanager
def settings_file(text, mode=0o600, kind="file"):
    """Hold the exclusive lock and have the settings file contain `text`
    (str or bytes) with permission bits `mode`; remove it on exit.  With
    `kind` "fifo", "directory" or "device" (a symbolic link to /dev/zero)
    that stands at the path instead, and `text` is not used.  Skips the
    test when the path is unknown or not inside $DNSPIN_TEST_BUILD_DIR."""
    global _held_settings
    if _held_settings is not None:
        raise RuntimeError("settings_file() is already active in this process")
    path = _writable_settings_path()
    with _flock(path, fcntl.LOCK_EX):
        # Holding the exclusive lock, anything already there is left over from
        # a run that was killed.
        _remove_settings(path)
        if kind == "fifo":
            os.mkfifo(path, mode)
        elif kind == "directory":
            os.mkdir(path, mode)
        elif kind == "device":
            os.symlink("/dev/zero", path)
        elif kind == "file":
            data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            try:
                os.write(fd, data)
                os.fchmod(fd, mode)
            finally:
                os.close(fd)
        else:
            raise ValueError("unknown settings file kind %r" % (kind,))
        _held_settings = path
        try:
            yield path
        finally:
            _held_settings = None
            _remove_settings(path)


@contextlib.contextmanager
def _no_settings_file():
    path = settings_path()
    if path is None or _held_settings is not None:
        yield
        return
    lock = _flock(path, fcntl.LOCK_SH) if _lockable(path) else contextlib.nullcontext()
    with lock:
        if os.path.lexists(path):
            pytest.fail("settings file %s exists although no test is writing it; "
                        "remove it (left over from a killed run, or installed on this "
                        "machine)" % path)
        yield


# ---------------------------------------------------------------------------
# Running the binary


class RunResult:
    def __init__(self, argv, rc, stdout, stderr, peak_rss=None):
        self.argv = argv
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        # The program's peak resident set size in bytes, when measured.
        self.peak_rss = peak_rss

    def messages(self):
        """Progress-log messages on stderr, timestamps checked and stripped."""
        return progress_messages(self.stderr)

    def __repr__(self):
        return "RunResult(argv=%r, rc=%r, stdout=%r, stderr=%r)" % (
            self.argv, self.rc, self.stdout, self.stderr)


def sanitizer_build(binary=None):
    """True when the binary under test (or `binary`) is built with
    AddressSanitizer, whose memory use and speed are its own."""
    return b"__asan_init" in Path(binary or dnspin_bin()).read_bytes()


def static_build(binary=None):
    """True when the binary under test (or `binary`) is linked statically:
    an ELF file whose program headers name no interpreter (PT_INTERP)."""
    with open(binary or dnspin_bin(), "rb") as f:
        head = f.read(64)
        wide = head[4] == 2  # ELFCLASS64
        order = "little" if head[5] == 1 else "big"
        field = (lambda at, n: int.from_bytes(head[at:at + n], order))
        phoff, phentsize, phnum = ((field(32, 8), field(54, 2), field(56, 2)) if wide
                                   else (field(28, 4), field(42, 2), field(44, 2)))
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return all(int.from_bytes(table[i:i + 4], order) != 3  # PT_INTERP
               for i in range(0, len(table), phentsize))


def emulator():
    """The command that runs a binary built for another architecture, from
    $DNSPIN_EMULATOR split on blanks (a cross build's qemu-user, such as
    "qemu-aarch64-static -L /"), or [] for a native one."""
    return os.environ.get("DNSPIN_EMULATOR", "").split()


def _binary_from_env(name, *also_needed):
    """The executable that $name names; skips when it (or any of
    `also_needed`) is unset, fails when it is no executable file."""
    path = os.environ.get(name)
    missing = [n for n in (name,) + also_needed if not os.environ.get(n)]
    if missing:
        pytest.skip(" or ".join(missing) + " is not set")
    if not os.access(path, os.X_OK):
        pytest.fail("%s=%s is not an executable file" % (name, path))
    return path


def dnspin_bin():
    """Path of the binary under test from $DNSPIN_BIN; skips when unset."""
    return _binary_from_env("DNSPIN_BIN")


def short_limit_bin():
    """The program built with a hard limit of short_limit_seconds() instead of
    the shipped one, from $DNSPIN_SHORT_LIMIT_BIN; skips when unset."""
    return _binary_from_env("DNSPIN_SHORT_LIMIT_BIN", "DNSPIN_SHORT_LIMIT_SECONDS")


def short_limit_seconds():
    return int(os.environ["DNSPIN_SHORT_LIMIT_SECONDS"])


def short_bounds_bin():
    """The program built with a TLS handshake bound and a request bound of a
    few seconds instead of the shipped ones (its hard limit is the shipped
    one), from $DNSPIN_SHORT_BOUNDS_BIN; skips when unset."""
    return _binary_from_env("DNSPIN_SHORT_BOUNDS_BIN")


# Run in a child Python: execve() the binary with argv = {NULL}, which
# os.execve refuses to do.  The environment comes in as JSON so that nothing
# Python itself puts into os.environ reaches the binary.
_EMPTY_ARGV_EXEC = r"""
import ctypes, json, os, sys
libc = ctypes.CDLL(None, use_errno=True)
path = sys.argv[1].encode()
env = [("%s=%s" % kv).encode("utf-8", "surrogateescape") for kv in json.loads(sys.argv[2]).items()]
argv = (ctypes.c_char_p * 1)(None)
envp = (ctypes.c_char_p * (len(env) + 1))(*env, None)
libc.execve(path, argv, envp)
sys.stderr.write("empty-argv exec of %s failed: %s\n" % (sys.argv[1], os.strerror(ctypes.get_errno())))
sys.exit(127)
"""

# Run in a child Python that forks the binary and reaps it with wait4(), for
# its peak RSS (ru_maxrss, written to argv[1] in KiB). The kernel counts in a
# child's ru_maxrss the resident set of the process image it was forked and
# exec'd from, so the binary is forked from this small process, not from the
# test process, which may hold hundreds of MiB. The binary dies with this
# launcher, starts with SIGPIPE at its default, and its exit status or
# signal becomes the launcher's.
_MEASURED_EXEC = r"""
import os, signal, sys
out, path, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
pid = os.fork()
if pid == 0:
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.execv(path, argv)
_, status, usage = os.wait4(pid, 0)
with open(out, "w") as f:
    f.write("%d\n" % usage.ru_maxrss)
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
sys.exit(os.WEXITSTATUS(status))
"""

# Variables passed through from the test environment: they steer sanitizer
# builds and do not change what the program does.
_PASSTHROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def dnspin_env(certs=None, registrar=None, env_extra=None, home=None):
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "TZ": "UTC",
        "HOME": str(home) if home else "/nonexistent",
    }
    for name in _PASSTHROUGH:
        if name in os.environ:
            env[name] = os.environ[name]
    if certs is None and registrar is not None:
        certs = registrar.certs
    if certs is not None:
        env["SSL_CERT_FILE"] = str(Path(certs) / "ca.pem")
    if registrar is not None:
        env.update(registrar.env())
    for k, v in (env_extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def run_dnspin(args, env_extra=None, settings=None, timeout=120, argv0=None, *,
               certs=None, registrar=None, mode=0o600, empty_argv=False, binary=None,
               stderr=None, preexec_fn=None, hidden=(), key_may_show=False,
               measure_rss=False, on_start=None):
    """Run the binary once and return a RunResult(rc, stdout, stderr).

    args        arguments after argument 0 (ignored with empty_argv)
    env_extra   extra environment entries; a value of None removes that entry
    settings    None: run with no settings file present; text/bytes: the
                settings file holds it (with permission bits `mode`) for this run
    argv0       argument 0 to pass instead of the binary's path
    empty_argv  run with no arguments at all, not even argument 0
    certs       directory from make_certs(); SSL_CERT_FILE points at its ca.pem
                (defaults to the registrar's)
    registrar   a FakeRegistrar: HTTPS_PROXY points at its proxy
    stderr      None: captured into RunResult.stderr; "closed": the program
                starts with descriptor 2 closed; an int: that descriptor is
                its stderr.  Unless captured, RunResult.stderr is None.
    preexec_fn  called in the child before the exec, after Popen has reset
                the signal dispositions Python changed (SIGPIPE among them)
    hidden      keys, besides KEY and KEY_QUOTING, that must not show
    key_may_show  skip the key check, for a run meant to show a key
    measure_rss   fill RunResult.peak_rss with the binary's peak RSS, taken
                  from wait4() in a small launcher (_MEASURED_EXEC)
    on_start    called with the Popen object right after the start; it may
                look at the running process and stop it (stop_process)
    The environment holds only PATH, TZ=UTC, an empty HOME, SSL_CERT_FILE,
    HTTPS_PROXY and env_extra; stdin is /dev/null.  A run that outlives
    `timeout` seconds is killed and the test fails.  After every run, stdout
    and the captured stderr are checked with assert_no_key() for KEY,
    KEY_QUOTING and each of `hidden`.
    """
    binary = binary or dnspin_bin()
    if measure_rss and emulator():
        pytest.skip("under qemu-user the peak RSS would be the emulator's, not the program's")
    home = tempfile.mkdtemp(prefix="dnspin-home-")
    try:
        env = dnspin_env(certs=certs, registrar=registrar, env_extra=env_extra, home=home)
        if empty_argv:
            if measure_rss:
                raise ValueError("measure_rss does not go with empty_argv")
            argv = []
            popen_args = [PYTHON, "-I", "-S", "-c", _EMPTY_ARGV_EXEC, binary, json.dumps(env)]
            executable = None
        else:
            argv = [argv0 if argv0 is not None else binary] + [str(a) for a in args]
            popen_args = argv
            executable = binary
        if measure_rss:
            popen_args = [PYTHON, "-I", "-S", "-c", _MEASURED_EXEC,
                          os.path.join(home, "peak_rss"), binary] + argv
            executable = None
        if emulator():
            # qemu-user's -0 sets the program's argument 0. It cannot pass an
            # empty argument vector; it passes {""}, as Linux since 5.18 does.
            popen_args = emulator() + ["-0", argv[0] if argv else "", binary] + argv[1:]
            executable = None
        stderr_arg, child_setup = _stderr_setup(stderr, preexec_fn)
        if argv[:1] == [""] and child_setup is None:
            # Python 3.13 starts a child with posix_spawn where it can, which
            # refuses an empty argument 0; with a preexec_fn it forks and
            # execs, which passes it on.
            child_setup = _nothing
        guard = settings_file(settings, mode) if settings is not None else _no_settings_file()
        with contextlib.ExitStack() as held:
            held.enter_context(guard)
            proxy_seen = _proxy_connections(registrar)
            proc = subprocess.Popen(popen_args, executable=executable, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=stderr_arg, preexec_fn=child_setup)
            if on_start is not None:
                try:
                    on_start(proc)
                except BaseException:
                    stop_process(proc)
                    proc.communicate()
                    raise
            if registrar is not None:
                _wait_past_the_settings(proc, registrar, proxy_seen, timeout)
                held.close()
            try:
                out, err = proc.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                out, err = proc.communicate()
                pytest.fail("%s did not finish within %s s\nstdout: %r\nstderr: %r"
                            % (argv, timeout, out, err))
        peak_rss = None
        if measure_rss:
            peak_rss = int(Path(home, "peak_rss").read_text()) * 1024
        result = RunResult(argv, proc.returncode, out, err, peak_rss)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if not key_may_show:
        for key in (KEY, KEY_QUOTING) + tuple(hidden):
            if not key:
                continue
            assert_no_key(result.stdout, key)
            if result.stderr is not None:
                assert_no_key(result.stderr, key)
    return result


def _proxy_connections(registrar):
    if registrar is None:
        return 0
    return sum(1 for e in registrar.proxy_events() if e["event"] == "connection")


def _wait_past_the_settings(proc, registrar, proxy_seen, timeout):
    """Wait until the registrar's proxy has accepted a connection more than
    the `proxy_seen` it had before the program started, or the program has
    ended, or `timeout` has passed. The program reads the settings file
    before it makes any connection (src/app/main.cc), so from its first
    connection on the settings file no longer matters to it, and the lock on
    it can go: a run that then lasts (a hard limit waited out, a reply of
    64 MiB) holds up no other test process."""
    deadline = time.monotonic() + timeout
    while (proc.poll() is None and _proxy_connections(registrar) <= proxy_seen
           and time.monotonic() < deadline):
        time.sleep(0.002)


def _nothing():
    pass


def _stderr_setup(stderr, preexec_fn):
    """The Popen stderr argument and preexec_fn for run_dnspin's `stderr`."""
    if stderr is None:
        return subprocess.PIPE, preexec_fn
    if isinstance(stderr, int) and not isinstance(stderr, bool):
        return stderr, preexec_fn
    if stderr != "closed":
        raise ValueError("stderr must be None, \"closed\" or a descriptor, not %r" % (stderr,))

    def close_stderr():
        if preexec_fn is not None:
            preexec_fn()
        os.close(2)

    return None, close_stderr


# ---------------------------------------------------------------------------
# Output checks


def stderr_lines(data):
    """Split output into lines (str, undecodable bytes kept as surrogates),
    without line terminators; a final newline does not add an empty line."""
    text = data.decode("utf-8", "surrogateescape") if isinstance(data, bytes) else data
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def progress_messages(data):
    """Check that every line of a progress log starts with
    'YYYY/MM/DD HH:MM:SS ' and that the log ends with a newline; return the
    messages with that prefix removed."""
    lines = stderr_lines(data)
    text = data.decode("utf-8", "surrogateescape") if isinstance(data, bytes) else data
    assert not text or text.endswith("\n"), "log does not end with a newline: %r" % text
    out = []
    for line in lines:
        m = LOG_PREFIX.match(line)
        assert m, "log line without timestamp: %r\nwhole log:\n%s" % (line, text)
        out.append(line[m.end():])
    return out


def key_forms(key):
    """The ways a key can show up in output: as is, quoted with backslash
    escapes, with blanks as %20, percent-encoded where needed or in every
    byte, and form-encoded."""
    escaped = key.replace("\\", "\\\\").replace('"', '\\"')
    forms = {
        "plain": key,
        "escaped": escaped,
        "blank as %20": key.replace(" ", "%20"),
        "escaped, blank as %20": escaped.replace(" ", "%20"),
        "percent-encoded": urllib.parse.quote(key, safe=""),
        "percent-encoded, lower-case hex": re.sub(
            r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), urllib.parse.quote(key, safe="")),
        "form-encoded": urllib.parse.quote_plus(key, safe=""),
        "every byte percent-encoded": "".join("%%%02X" % b for b in key.encode()),
    }
    return forms


def assert_no_key(output, key):
    """Fail when `key` shows up in `output` (bytes or str) in any of key_forms(),
    in any letter case."""
    text = output.decode("utf-8", "surrogateescape") if isinstance(output, bytes) else output
    for name, form in key_forms(key).items():
        assert form.lower() not in text.lower(), (
            "key appears (%s: %r) in output:\n%s" % (name, form, text))
