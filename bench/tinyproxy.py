"""Section 6 of bench/run: the proxy that users have, Debian's stock tinyproxy.

bench/delay_proxy.c and the fakes' own proxy set TCP_NODELAY; tinyproxy 1.11
does not, so Nagle's algorithm holds a small segment it relays until the
peer has acknowledged the one before. The section makes update passes
through the fake registrar's undelayed proxy and through the first path
(--paths), each reached directly and through a stock tinyproxy (its
defaults, with `Upstream` pointing it at that proxy: it resolves no host
name), the passes interleaved. Figures for reading; no target.
"""

import os
import signal
import socket
import subprocess
import time

START_WAIT = 10.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tinyproxy:
    """Debian's tinyproxy on 127.0.0.1, in front of the proxy at `upstream`
    (http://127.0.0.1:PORT); `url` is what HTTPS_PROXY gets."""

    def __init__(self, upstream, workdir):
        workdir.mkdir(parents=True, exist_ok=True)
        port = free_port()
        conf = workdir / "tinyproxy.conf"
        conf.write_text("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 600\n"
                        "MaxClients 10\nLogLevel Critical\nLogFile \"%s\"\nPidFile \"%s\"\n"
                        "Upstream http %s\n" % (port, workdir / "tinyproxy.log",
                                                workdir / "tinyproxy.pid",
                                                upstream.split("//", 1)[1]))
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.url = "http://127.0.0.1:%d" % port
        deadline = time.monotonic() + START_WAIT
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("tinyproxy did not start on port %d" % port)
                time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def section_tinyproxy(bench, args, harness, certs, tmp, stores, binary, home):
    """`bench` is bench/run's module: its paths, clients and reporting."""
    n = args.n
    print("== 6. The stock tinyproxy in front of the path (update pass, %d passes each, "
          "interleaved; the system store)" % n)
    client = bench.dnspin_client(binary, stores["system"][0])
    print("  %-40s %-18s %-15s %s" % ("path", "wall ms", "CPU ms u+s", "ok"))
    for link in (None, args.paths[0]):
        name = link.name if link else "no delay (the fakes' proxy)"
        script = [bench.ok(body) for body in bench.pass_replies("update").values()]
        work = tmp / ("tinyproxy-%s" % (link.name.replace(" ", "-") if link else "none"))
        with bench.DelayedPath(harness, certs, script * 2 * (n + 1), work, link,
                               120 + 2 * (n + 1) * 10) as path, \
                Tinyproxy(path.url, work / "tinyproxy") as front:
            wall = {path.url: [], front.url: []}
            cpu = {path.url: [], front.url: []}
            good = {path.url: 0, front.url: 0}
            for i in range(n + 1):
                for url in (path.url, front.url):
                    r = client.run(home, url)
                    _, _, targets = path.since_last()
                    if i == 0:
                        continue
                    wall[url].append(r.wall * 1000)
                    cpu[url].append(r.cpu * 1000)
                    good[url] += r.rc == 0 and targets == bench.expected_targets("update")
            rows = ((path.url, name), (front.url, "  the same, through stock tinyproxy"))
            for url, label in rows:
                print("  %-40s %-18s %-15s %d/%d" % (label, bench.mm(wall[url], "%.1f"),
                                                     bench.mm(cpu[url], "%.1f"), good[url], n))
            print("  %-40s +%.1f ms a pass (medians)" % (
                "  tinyproxy's cost", bench.med(wall[front.url]) - bench.med(wall[path.url])))
    print("  (median / max)")
    print()
