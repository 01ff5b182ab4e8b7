"""The README and the man page state the facts that the code and the units
fix, read from where they are fixed: the HTTPS client's bounds, the NO_PROXY
separators, the timer's schedule. A change to one of those fails here until
both documents say the same."""

import ast
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BOUNDS_HEADER = ROOT / "src" / "provider" / "bounds.h"
PASS_LIMIT_HEADER = ROOT / "src" / "app" / "pass_limit.h"
PROXY_ENV = ROOT / "src" / "provider" / "proxy_env.cc"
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


def man_text():
    """The man page's running text: requests dropped, escapes undone, blanks
    collapsed."""
    lines = (ROOT / "packaging" / "dnspin.1").read_text().splitlines()
    text = " ".join(line for line in lines if not line.startswith((".", "'")))
    text = text.replace("\\-", "-").replace("\\&", "").replace("\\(aq", "'")
    return " ".join(text.split())


DOCS = {"README.md": readme_text, "dnspin.1": man_text}


def header_constants():
    """{name: value} of every `inline constexpr` constant in bounds.h,
    and the hard limit on the pass."""
    found = {}
    for m in re.finditer(r"inline constexpr [\w:<>]+ (k\w+)\s*(?:\{([^}]*)\}|=\s*([^;]*));",
                         BOUNDS_HEADER.read_text()):
        name, braced, assigned = m.groups()
        found[name] = integer(braced if braced is not None else assigned)
    assert found, "no constants found in %s" % BOUNDS_HEADER
    m = re.search(r"#define DNSPIN_PASS_LIMIT_SECONDS (\d+)", PASS_LIMIT_HEADER.read_text())
    assert m, "no default DNSPIN_PASS_LIMIT_SECONDS in %s" % PASS_LIMIT_HEADER
    found["kPassLimit"] = int(m.group(1))
    return found


def integer(expr):
    """The value of a C++ integer expression of literals, shifts and products
    (`64u << 20`)."""
    def value(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.LShift):
            return value(node.left) << value(node.right)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mult):
            return value(node.left) * value(node.right)
        raise AssertionError("cannot read the constant %r of %s" % (expr, BOUNDS_HEADER))
    literal = re.sub(r"(\d+)[uUlL]+", r"\1", expr.strip().replace("'", ""))
    return value(ast.parse(literal, mode="eval").body)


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


@pytest.mark.parametrize("doc", DOCS)
def test_each_bound_of_the_https_client_is_stated(doc):
    text = DOCS[doc]()
    missing = [p for p in bound_phrases() if p not in text]
    assert not missing, "%s does not say: %s" % (doc, "; ".join(missing))


def no_proxy_phrase():
    """How the separators that no_proxy_matches() splits NO_PROXY at are named."""
    m = re.search(r'list\.find_first_of\(("(?:[^"\\]|\\.)*")', PROXY_ENV.read_text())
    assert m, "no find_first_of(\"...\") in %s" % PROXY_ENV
    separators = set(ast.literal_eval(m.group(1)))
    names = {frozenset(","): "comma-separated",
             frozenset(" \t"): "blank-separated",
             frozenset(", \t"): "comma- or blank-separated"}
    assert frozenset(separators) in names, "name the separators %r here" % sorted(separators)
    return names[frozenset(separators)]


@pytest.mark.parametrize("doc", DOCS)
def test_no_proxy_separators_are_the_ones_the_program_splits_at(doc):
    phrase = no_proxy_phrase()
    assert phrase in DOCS[doc]().lower(), "%s does not say NO_PROXY is %s" % (doc, phrase)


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
