"""Section 5 of bench/run: the dynamic and the static build side by side.

For each build: the size of its stripped program and the shared objects it
loads; start-up, a run that ends right after reading its options (-h: the
loading, relocation and static initialisation that every pass pays before
its first byte of work); and the update pass on the first path, the two
builds' passes interleaved: wall, CPU and peak RSS. Figures for reading; no
target.
"""

import os
import re
import subprocess
import tempfile
from pathlib import Path

STARTUP_RUNS = 50


def build_static(root, build_dir):
    """The static program (-DDNSPIN_STATIC=ON, Release) in `build_dir`: the
    first configure builds the minimal libcurl (tools/static-curl) or takes
    the cached one."""
    if not (build_dir / "build.ninja").exists():
        subprocess.run(["cmake", "-S", str(root), "-B", str(build_dir), "-G", "Ninja",
                        "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=Release", "-DDNSPIN_STATIC=ON",
                        "-DDNSPIN_SETTINGS_FILE=%s" % (build_dir / "etc" / "dnspin.conf")],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(build_dir), "dnspin"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return build_dir / "dnspin"


def stripped_size(binary):
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "stripped"
        subprocess.run(["strip", "-o", str(out), str(binary)], check=True)
        return out.stat().st_size


def shared_objects(binary):
    """How many shared objects the dynamic loader maps for `binary` (0 for a
    static one), as ldd lists them."""
    done = subprocess.run(["ldd", str(binary)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0:
        return 0
    return sum(1 for line in done.stdout.splitlines() if "(0x" in line and "vdso" not in line)


def startup(runner, binary, home, env):
    """Wall and CPU (ms, each a list over STARTUP_RUNS runs) of `binary -h`."""
    wall, cpu = [], []
    for _ in range(STARTUP_RUNS + 1):
        r = runner.run([str(binary), "-h"], dict(env, HOME=str(home)))
        wall.append(r.wall * 1000)
        cpu.append(r.cpu * 1000)
    return wall[1:], cpu[1:]


def image_size(root):
    """The size of the amd64 image that tools/image built last, as podman
    counts it, or None when there is none (or no podman)."""
    version = re.search(r"^project\(dnspin VERSION (\S+) ", (root / "CMakeLists.txt").read_text(),
                        re.M).group(1)
    tag = "localhost/dnspin:%s-amd64" % version
    try:
        done = subprocess.run(["podman", "image", "inspect", "--format", "{{.Size}}", tag],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=dict(os.environ, CONTAINERS_CONF=str(
                                  root / "packaging" / "container" / "containers.conf")))
    except OSError:
        return None
    if done.returncode != 0:
        return None
    return "%s, %d KiB" % (tag, int(done.stdout) // 1024)


def section_builds(bench, args, harness, certs, tmp, stores, dynamic, static, home):
    """`bench` is bench/run's module: its clients, runner and reporting."""
    link = args.paths[0]
    print("== 5. The dynamic and the static build (update pass, path %s, %d passes each, "
          "interleaved;" % (link.name, args.n))
    print("   start-up: `dnspin -h`, %d runs each; the system store)" % STARTUP_RUNS)
    builds = (("dynamic", dynamic), ("static", static))
    runs = [(bench.dnspin_client(b, stores["system"][0], name), "python") for name, b in builds]
    samples = bench.measure_passes(harness, certs, tmp / "builds", runs, "update", args.n, link,
                                   home)
    env = bench.base_env(home, "http://127.0.0.1:9")
    print("  %-8s %-11s %-7s %-22s %-22s %-16s %-13s %s" % (
        "build", "size KiB", "shared", "start-up wall ms", "start-up CPU ms", "pass wall ms",
        "pass CPU ms", "pass peak RSS MiB"))
    for name, binary in builds:
        wall, cpu = startup(bench.Client.runner, binary, home, env)
        f = bench.Figures(samples[(name, "python")], link.rtt)
        print("  %-8s %-11d %-7d %-22s %-22s %-16s %-13s %s %s" % (
            name, stripped_size(binary) // 1024, shared_objects(binary),
            bench.mm(wall, "%.2f"), bench.mm(cpu, "%.2f"), bench.mm(f.wall_ms, "%.1f"),
            bench.mm(f.cpu_ms, "%.1f"), bench.mm(f.rss_mib, "%.1f"),
            "" if f.ok == f.n else "(%d of %d passes ok)" % (f.ok, f.n)))
    d = bench.Figures(samples[("dynamic", "python")], link.rtt)
    s = bench.Figures(samples[("static", "python")], link.rtt)
    print("  static/dynamic, medians of the paired ratios: wall %.2f, CPU %.2f, peak RSS %.2f" % (
        bench.med(bench.paired(s.wall_ms, d.wall_ms)), bench.med(bench.paired(s.cpu_ms, d.cpu_ms)),
        bench.med(bench.paired(s.rss_mib, d.rss_mib))))
    print("  (median / max; size: the program stripped; shared: the shared objects it loads)")
    image = image_size(Path(__file__).resolve().parent.parent)
    if image:
        print("  the image (tools/image): %s" % image)
    print()
