"""The README, docs/behaviour.md and the man page state the facts that the
code and the units fix, read from where they are fixed: the HTTPS client's
bounds and the NO_PROXY separators (docs/behaviour.md and the man page), the
shortest piece of the key that is masked and the timer's schedule (the
README and the man page), the service unit's figures, and the oldest
libcurl the build takes (the README and docs/HACKING.md). A change to one of
those fails here until the documents say the same."""

import ast
import re
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from source_constants import integer, named_constants  # noqa: E402

BOUNDS_HEADER = ROOT / "src" / "http" / "bounds.h"
PASS_LIMIT_HEADER = ROOT / "src" / "app" / "pass_limit.h"
PROXY_ENV_HEADER = ROOT / "src" / "http" / "proxy_env.h"
KEY_MASK_HEADER = ROOT / "src" / "log" / "key_mask.h"
TIMER = ROOT / "packaging" / "dnspin.timer.in"

# Constant of bounds.h -> how both documents state it. Every constant
# there is either a bound of a pass, stated in both, or named in NOT_BOUNDS.
BOUNDS = {
    "kConnectTimeout": "{} s to connect",
    "kHandshakeTimeout": "{} s for the TLS handshake",
    "kRequestTimeout": "{} s for a whole request",
    "kMaxBodyBytes": "replies of at most {} MiB",
    "kMaxRedirects": "at most {} redirects followed",
    "kMaxListEntries": "more than {:,} entries",
    "kMaxTokenBytes": "longer than {} MiB",
    "kPassLimit": "{} s for the whole pass",
}
MIB_BOUNDS = {"kMaxBodyBytes", "kMaxTokenBytes"}
# How long and how many connections libcurl keeps for reuse: no pass waits on them.
NOT_BOUNDS = {"kKeepAlivePeriod", "kIdleConnectionTimeout", "kMaxIdleConnections"}

NUMBER_WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                "ten"]


def readme_text():
    return " ".join((ROOT / "README.md").read_text().split())


def behaviour_text():
    return " ".join((ROOT / "docs" / "behaviour.md").read_text().split())


def man_text():
    """The man page's running text: requests dropped, escapes undone, blanks
    collapsed."""
    lines = (ROOT / "packaging" / "dnspin.1").read_text().splitlines()
    text = " ".join(line for line in lines if not line.startswith((".", "'")))
    text = text.replace("\\-", "-").replace("\\&", "").replace("\\(aq", "'")
    return " ".join(text.split())


# Where a user reads how to run dnspin, and where the rules and bounds of a
# pass are given in full.
DOCS = {"README.md": readme_text, "dnspin.1": man_text}
REFERENCE = {"docs/behaviour.md": behaviour_text, "dnspin.1": man_text}


def header_constants():
    """{name: value} of every constant in bounds.h, and the hard limit
    on the pass."""
    found = {name: integer(expr) for name, expr in named_constants(BOUNDS_HEADER).items()}
    found["kPassLimit"] = integer(named_constants(PASS_LIMIT_HEADER)["kPassLimit"])
    return found


def bound_phrases():
    phrases = []
    for name, value in header_constants().items():
        if name in NOT_BOUNDS:
            continue
        assert name in BOUNDS, ("%s in %s: add it to BOUNDS with the words the README and the "
                                "man page use for it, or to NOT_BOUNDS" % (name, BOUNDS_HEADER))
        if name in MIB_BOUNDS:
            assert value % (1 << 20) == 0, value
            value //= 1 << 20
        phrases.append(BOUNDS[name].format(value))
    return phrases


@pytest.mark.parametrize("doc", REFERENCE)
def test_each_bound_of_the_https_client_is_stated(doc):
    text = REFERENCE[doc]()
    missing = [p for p in bound_phrases() if p not in text]
    assert not missing, "%s does not say: %s" % (doc, "; ".join(missing))


def no_proxy_phrase():
    """How the separators that no_proxy_matches() splits NO_PROXY at are named."""
    separators = set(ast.literal_eval(named_constants(PROXY_ENV_HEADER)["kNoProxySeparators"]))
    names = {frozenset(","): "comma-separated",
             frozenset(" \t"): "blank-separated",
             frozenset(", \t"): "comma- or blank-separated"}
    assert frozenset(separators) in names, "name the separators %r here" % sorted(separators)
    return names[frozenset(separators)]


@pytest.mark.parametrize("doc", REFERENCE)
def test_no_proxy_separators_are_the_ones_the_program_splits_at(doc):
    phrase = no_proxy_phrase()
    assert phrase in REFERENCE[doc]().lower(), "%s does not say NO_PROXY is %s" % (doc, phrase)


@pytest.mark.parametrize("doc", DOCS)
def test_shortest_masked_piece_of_the_key_is_the_masks_own(doc):
    shortest = integer(named_constants(KEY_MASK_HEADER)["kMinKeyPiece"])
    phrase = "%d or more consecutive characters of the key" % shortest
    assert phrase in DOCS[doc](), "%s does not say: %s" % (doc, phrase)


def timer_setting(name):
    m = re.search(r"^%s=(\d+)(min|s)$" % name, TIMER.read_text(), re.M)
    assert m, "%s: no %s= in minutes or seconds" % (TIMER, name)
    return int(m.group(1)), m.group(2)


@pytest.mark.parametrize("doc", DOCS)
def test_timer_schedule_is_the_units_own(doc):
    boot, boot_unit = timer_setting("OnBootSec")
    every, every_unit = timer_setting("OnUnitActiveSec")
    assert (boot_unit, every_unit) == ("min", "min")
    phrase = "%s minutes after boot and then every %s minutes" % (NUMBER_WORDS[boot],
                                                                  NUMBER_WORDS[every])
    assert phrase in DOCS[doc](), "%s does not say: %s" % (doc, phrase)


def test_readme_states_the_timers_random_delay():
    delay, unit = timer_setting("RandomizedDelaySec")
    assert unit == "s"
    assert "up to %d s of random delay" % delay in readme_text()


SERVICE = ROOT / "packaging" / "dnspin.service.in"


def service_setting(name):
    m = re.search(r"^%s=(\S+)$" % name, SERVICE.read_text(), re.M)
    assert m, "%s: no %s=" % (SERVICE, name)
    return m.group(1)


def seconds(systemd_time):
    m = re.fullmatch(r"(\d+)(min|s)", systemd_time)
    assert m, "a time in minutes or seconds: %r" % systemd_time
    return int(m.group(1)) * (60 if m.group(2) == "min" else 1)


def test_the_unit_waits_longer_than_the_pass_may_take():
    # Past TimeoutStartSec systemd kills the pass before its own limit
    # reports why it stopped.
    limit = header_constants()["kPassLimit"]
    assert seconds(service_setting("TimeoutStartSec")) > limit, (
        "TimeoutStartSec must stay above the hard limit of %d s" % limit)


def test_the_units_comments_state_the_programs_own_figures():
    text = " ".join(SERVICE.read_text().split())
    request = header_constants()["kRequestTimeout"]
    assert "requests is bounded at %d s by dnspin itself" % request in text
    peak = re.search(r"peaks below (\d+) MiB", text)
    assert peak and "within %s MiB" % peak.group(1) in behaviour_text(), (
        "the unit's comment and docs/behaviour.md state the same peak")
    assert service_setting("MemoryMax") == "%dM" % (2 * int(peak.group(1))), (
        "MemoryMax is twice the documented peak, as its comment says")


def test_the_libcurl_floor_is_the_builds_own():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    m = re.search(r"find_package\(CURL ([\d.]+) REQUIRED\)", cmake)
    assert m, "CMakeLists.txt: no find_package(CURL VERSION REQUIRED)"
    phrase = "libcurl %s or later" % m.group(1)
    hacking = " ".join((ROOT / "docs" / "HACKING.md").read_text().split())
    for doc, text in {"README.md": readme_text(), "docs/HACKING.md": hacking}.items():
        assert phrase in text, "%s does not say: %s" % (doc, phrase)
