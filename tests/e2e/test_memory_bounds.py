"""Memory: no reply under the cap takes a pass of the real binary past its
documented peak, and memory running out ends the pass with status 2."""

import hashlib
import json
import os
import threading

import pytest

import harness
from harness import KEY, KEY_QUOTING, progress_messages
from passes import CHANGE_OK, IP, MASK, ok, record, report
from faults import ARGS, CAP, HEX_ARGS, HEX_KEY, MiB, run


# Memory: no reply under the cap takes the pass past PEAK_RSS, whatever it
# holds. A list past the bound on its entries, or a token past the bound on
# what the JSON reader holds at once, ends the pass naming that bound.

PEAK_RSS = 256 * MiB
ENTRIES_BOUND = "panic: reply.resource_record holds more than 200000 entries\n"
TOKEN_BOUND = "panic: a JSON token, or the text between two, is longer than 1 MiB\n"
LONG_TEXT = (1 << 20) - 64  # a string the reader still takes, with what follows it


def records_reply(entries, size=None):
    """A list reply body: `entries` (JSON texts), then, up to `size` bytes,
    entries whose host is a string of LONG_TEXT bytes."""
    head, tail = '{"request":{"ip":"%s"},"reply":{"resource_record":[' % IP, "]}}"
    parts = list(entries)
    if size is not None:
        left = size - len(head) - len(tail) - sum(len(p) + 1 for p in parts)
        long_entry = '{"host":"%s"}' % ("h" * LONG_TEXT)
        parts += [long_entry] * (left // (len(long_entry) + 1))
    return head + ",".join(parts) + tail


def filled(unit, size=CAP):
    """A list reply body of `size` bytes at most, its list filled with `unit`."""
    head, tail = '{"reply":{"resource_record":[', "]}}"
    return head + ",".join([unit] * ((size - len(head) - len(tail)) // (len(unit) + 1))) + tail


class LongReport:
    """A fatal report too long to hold in the test: `head`, then `unit`
    `count` times, then a newline. Equal to what StreamedStderr makes of the
    report it read: its length and SHA-256."""

    def __init__(self, head, unit, count):
        digest = hashlib.sha256(head.encode())
        chunk = (unit * (MiB // len(unit))).encode()
        left = count
        while left:
            step = min(left, MiB // len(unit))
            digest.update(chunk[:step * len(unit)])
            left -= step
        digest.update(b"\n")
        self.size = len(head) + len(unit) * count + 1
        self.sha256 = digest.hexdigest()

    def __eq__(self, other):
        return (isinstance(other, LongReport) and (self.size, self.sha256)
                == (other.size, other.sha256))

    def __repr__(self):
        return "LongReport(%d bytes, sha256 %s)" % (self.size, self.sha256)


class StreamedStderr:
    """A pipe for the program's stderr, read by a thread as it comes: the
    progress messages before the fatal report are kept (`entries`), the
    report only as a LongReport-like length and SHA-256 (`report`), so that a
    report of hundreds of MiB is never held. The key checks of run_dnspin
    do not see this stderr: the messages are checked here, the report is
    compared whole."""

    def __init__(self):
        self.entries, self.report = None, None

    def __enter__(self):
        read_end, self.fd = os.pipe()
        self._thread = threading.Thread(target=self._read, args=(read_end,))
        self._thread.start()
        return self

    def _read(self, fd):
        head, digest, size = b"", None, 0
        with os.fdopen(fd, "rb") as pipe:
            for chunk in iter(lambda: pipe.read(MiB), b""):
                if digest is None:
                    head += chunk
                    at = head.find(b"panic: ")
                    if at < 0:
                        continue
                    head, chunk = head[:at], head[at:]
                    digest = hashlib.sha256()
                digest.update(chunk)
                size += len(chunk)
        self.entries = progress_messages(head)
        for key in (KEY, KEY_QUOTING):
            harness.assert_no_key(head, key)
        if digest is not None:
            self.report = LongReport.__new__(LongReport)
            self.report.size, self.report.sha256 = size, digest.hexdigest()

    def __exit__(self, *exc):
        os.close(self.fd)
        self._thread.join()


def realistic(count):
    return [json.dumps(record("host%d.example.com" % i, "id%d" % i)) for i in range(count)]


MEMORY = {
    # name: (script, exit status, fatal report or None)
    "21 million empty entries": (lambda: [ok(filled("{}"))], 2, ENTRIES_BOUND),
    "60 MB of null entries, gzip": (lambda: [ok(filled("null", 60 * 10**6), gzip=True)], 2,
                                    ENTRIES_BOUND),
    "100,000 records": (lambda: [ok(records_reply(realistic(100000))), ok(CHANGE_OK)], 0, None),
    "the most entries, the rest in long hosts": (
        lambda: [ok(records_reply(["{}"] * (200000 - 64), CAP)), ok(CHANGE_OK)], 0, None),
    "a 60 MiB host": (lambda: [ok(records_reply(['{"host":"%s"}' % ("h" * 60 * MiB)]))], 2,
                      TOKEN_BOUND),
    "60 MiB of blanks inside the list": (lambda: [ok(records_reply([" " * 60 * MiB]))], 2,
                                         TOKEN_BOUND),
    "syntax error at the end of long texts": (
        lambda: [ok(records_reply([], CAP - MiB)[:-3] + ',{"host":"%s\n"}]}}' % ("h" * LONG_TEXT))],
        2, "panic: parse error at line 2, column 0: syntax error while parsing value - invalid "
           "string: control character U+000A (LF) must be escaped to \\u000A or \\n; "
           "last read: '...%s<U+000A>'\n" % ("h" * 24)),
    "status 404 and a body at the cap": (lambda: [{"status": 404, "body": "x" * CAP}], 2,
                                         "panic: (404) " + "x" * CAP + "\n"),
    # The most entries, each text one byte past a growth step of the
    # reader's buffer, which a stored text must not keep; the rest in long
    # hosts.
    "the most entries, texts just past a growth step": (
        lambda: [ok(records_reply(['{"host":"%s","record_id":"%s"}' % ("h" * 121, "r" * 121)]
                                  * (200000 - 64), CAP)), ok(CHANGE_OK)], 0, None),
    "list and change reply at the cap": (
        lambda: [ok(records_reply(["{}"] * (200000 - 64), CAP)),
                 ok(records_reply([], CAP - 64)[:-2] + ',"code":300}}')],
        0, None),
    # The masks write what they mask as they go: neither a key in the list
    # nor a password that turns each byte of a body into a mask makes a
    # grown copy of the text.
    "the most entries, one of them echoing the key": (
        lambda: [ok(records_reply(['{"host":"%s","record_id":"%s"}' % ("h" * 121, "r" * 121)]
                                  * (200000 - 65) + ['{"host":"%s"}' % HEX_KEY], CAP)),
                 ok(CHANGE_OK)], 0, None,
        lambda reg: {"args": HEX_ARGS, "hidden": (HEX_KEY,)}),
    "status 404, each byte of its body the proxy's password": (
        lambda: [{"status": 404, "body": "x" * CAP}], 2, LongReport("panic: (404) ", MASK, CAP),
        lambda reg: {"env_extra": {"HTTPS_PROXY": "http://user:x@127.0.0.1:%d" % reg.proxy_port}}),
}


@pytest.mark.parametrize("name", list(MEMORY))
def test_memory_stays_bounded_for_any_reply_under_the_cap(registrar, run_dnspin, name):
    make_script, rc, fatal, *options = MEMORY[name]
    reg = registrar.start(make_script())
    run_options = dict(args=ARGS, registrar=reg, measure_rss=True)
    run_options.update(options[0](reg) if options else {})
    if isinstance(fatal, LongReport):
        with StreamedStderr() as err:
            result = run_dnspin(stderr=err.fd, **run_options)
        written, fatal_text = err.entries, err.report
    else:
        result = run_dnspin(**run_options)
        written, fatal_text = report(result)
    assert result.stdout == b""
    assert result.rc == rc, fatal_text
    assert fatal_text == fatal
    assert written[0].startswith("uri=")
    assert len(reg.requests()) == (2 if rc == 0 else 1)
    if not harness.sanitizer_build():
        assert result.peak_rss <= PEAK_RSS, "peak RSS %.1f MiB" % (result.peak_rss / MiB)


@pytest.mark.parametrize("limit_mib", [96, 128, 192])
def test_memory_running_out_ends_the_pass_with_status_2(registrar, run_dnspin, limit_mib):
    # Wherever the allocation fails (a callback, the decoder, libcurl), the
    # pass ends with its report and status 2, never with an abort. At 96 MiB
    # libcurl's own allocation fails, above it the decoder's. A static build
    # (no shared objects, no resolver thread with its stack and its malloc
    # arena) needs some 100 MiB less address space: at 256 its pass has all
    # it needs.
    if harness.sanitizer_build() or harness.emulator():
        pytest.skip("a sanitizer's or an emulator's own mappings need more address space")
    import resource

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit_mib << 20, limit_mib << 20))

    script = MEMORY["the most entries, texts just past a growth step"][0]()
    reg, result = run(registrar, run_dnspin, script, preexec_fn=limit_address_space)
    assert result.rc == 2, result
    assert report(result)[1] is not None and report(result)[1].startswith("panic: ")
