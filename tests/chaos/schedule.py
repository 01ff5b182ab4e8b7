"""Random schedules: one trial's zone, faults, connection, proxy and command line.

draw(seed, trial) is a pure function of its arguments, so that a trial is
replayed by its seed and number alone.  A schedule is a JSON-ready dict;
describe() gives the one line that a violation report shows.
"""

import random

from zone import target_name

IPS = ("203.0.113.7", "198.51.100.23", "192.0.2.200")
OTHER_IP = "198.51.100.1"
DOMAINS = ("example.com", "Example.com", "example.org")
# How the user may write the prefix; None leaves the option out (*.home.).
PREFIXES = ("home.", "home.", "home.", "home", "Home.", "", "vpn.home.", "home..", None)
DEFAULT_PREFIX = "*.home."
KEYS = ("0123456789abcdef012345678", "f00dfacecafe1234beef56789")

ZONES = ("other_address", "current", "other_ttl", "absent", "other_type", "near_miss")
LIST_FAULTS = ("code", "no_code", "http5xx", "drop_before", "drop_mid", "garbage",
               "redirect", "redirect_http", "slow")
CHANGE_FAULTS = ("applied_drop", "dropped", "applied_cut", "refused", "http5xx", "garbage",
                 "no_code", "unconfirmed", "confirmed_oddly", "redirect", "redirect_same",
                 "redirect_http", "slow")
# Change replies of an applied change whose body does not confirm it, and
# bodies that do, in forms a registrar could send (zone_registrar.py).
UNCONFIRMED_FORMS = ("cut", "trailing_comma", "nan", "control_byte", "hex_code", "rounded_code",
                     "utf16", "x_gzip", "bom_refused")
CONFIRMED_FORMS = ("bom", "bom_blanks", "exponent", "string")
ENCODINGS = ("length", "length", "length", "gzip", "chunked", "gzip_chunked",
             "close_delimited")
CONNECTIONS = ("keep", "close_header", "close_notify", "close_abrupt")
PROXIES = ("connect_proxy", "tinyproxy")
# How the list names a record's host: relative to the domain ("home", "@"),
# as the registrar lists them now, or in full ("home.example.com").
LISTINGS = ("relative", "full")
ECHOES = ("none", "none", "none", "plain", "upper", "percent")

# Faults a pass must ride out: a schedule made only of these ends with exit 0.
BENIGN_LIST = {"none", "slow", "redirect"}
BENIGN_CHANGE = {"none", "slow", "confirmed_oddly"}
# A kept connection that ends without a TLS close_notify may still look
# alive when the next request goes out (the proxy relays its end a moment
# after the reply), and the pass then rightly fails without a retry; so such
# a close is no part of a schedule that must succeed.
BENIGN_CONNECTIONS = {"keep", "close_header", "close_notify"}

GARBAGE = ("<html><body><h1>502 Bad Gateway</h1></body></html>", "{\"reply\":", "OK",
           "", "\x00\x01\x02binary", "{broken")


def _near_misses(name):
    """Host names that look like `name` and are not it."""
    first, _, rest = name.partition(".")
    return ["x" + name, name[1:] if len(name) > 1 else "x", name + ".example.net",
            first + "2." + rest if rest else name + "2", name.replace(".", "-", 1)]


def _zone(rng, shape, name, ip, domain):
    """The records of the zone: unrelated ones, and the host's as `shape` says."""
    domain = domain.lower()
    unrelated = [("MX", domain, "mx.example.net"), ("TXT", domain, "v=spf1 mx -all"),
                 ("A", "www." + domain, "198.51.100.80"), ("CNAME", "ftp." + domain, "www"),
                 ("AAAA", "www." + domain, "2001:db8::80")]
    rows = [r for r in unrelated if rng.random() < 0.5 and r[1] != name]
    if shape in ("other_address", "current", "other_ttl"):
        value = OTHER_IP if shape == "other_address" else ip
        ttl = 3600 if shape == "current" else rng.choice((7207, 3600, 300))
        rows.insert(rng.randrange(len(rows) + 1), ("A", name, value, ttl))
    elif shape == "other_type":
        for type_, value in rng.sample([("TXT", "v=spf1 -all"), ("AAAA", "2001:db8::1"),
                                        ("MX", "mx.example.net")], rng.randint(1, 2)):
            rows.insert(rng.randrange(len(rows) + 1), (type_, name, value))
    elif shape == "near_miss":
        for miss in rng.sample(_near_misses(name), rng.randint(1, 3)):
            rows.insert(rng.randrange(len(rows) + 1), ("A", miss, OTHER_IP))
    if rng.random() < 0.05:  # now and then a large zone
        rows += [("A", "h%d.%s" % (i, domain), OTHER_IP) for i in range(300)]
    records = []
    for i, row in enumerate(rows):
        type_, host, value = row[:3]
        ttl = row[3] if len(row) > 3 else 7207
        records.append({"id": "%x%04d" % (rng.randrange(16 ** 6), i), "type": type_,
                        "host": host, "value": value, "ttl": ttl})
    return records


def _option(rng, name, value):
    dashes = rng.choice(("-", "--"))
    if rng.random() < 0.5:
        return [dashes + name + "=" + value]
    return [dashes + name, value]


def _argv(rng, domain, prefix, key):
    """The command line, in one of the spellings the program reads alike."""
    options = [_option(rng, "domain", domain), _option(rng, "apikey", key)]
    if prefix is not None:
        options.append(_option(rng, "prefix", prefix))
    rng.shuffle(options)
    if rng.random() < 0.2:  # an earlier occurrence that the last one overrides
        decoys = [("domain", "wrong.example"), ("apikey", "wrongkey")]
        if prefix is not None:
            decoys.append(("prefix", "decoy."))
        decoy = rng.choice(decoys)
        options.insert(0, _option(rng, *decoy))
    argv = [part for option in options for part in option]
    if rng.random() < 0.2:  # after "--" nothing is read
        argv += ["--", "-apikey", "wrongkey"]
    return argv


def _list_plan(rng, fault):
    plan = {"fault": fault}
    if fault == "code":
        plan["code"], plan["detail"] = rng.choice(
            ((110, "Invalid API Key"), ("200", "Domain is not active"),
             (280, "Busy"), ("301", "Invalid"), (0, "")))
    elif fault in ("drop_before", "drop_mid"):
        plan["abrupt"] = rng.random() < 0.5
    else:
        _plan_either_stage(rng, fault, plan)
    return plan


def _change_plan(rng, fault):
    plan = {"fault": fault}
    if fault == "refused":
        plan["code"], plan["detail"] = rng.choice(
            ((280, "Resource record could not be added"), (110, "Invalid API Key"),
             ("200", "Domain is not active"), ("301", "Invalid")))
    elif fault == "redirect_same":
        plan["status"] = rng.choice((307, 308))
    elif fault == "unconfirmed":
        plan["form"] = rng.choice(UNCONFIRMED_FORMS)
    elif fault == "confirmed_oddly":
        plan["form"] = rng.choice(CONFIRMED_FORMS)
    elif fault in ("applied_drop", "dropped", "applied_cut"):
        plan["abrupt"] = rng.random() < 0.5
    else:
        _plan_either_stage(rng, fault, plan)
    return plan


def _plan_either_stage(rng, fault, plan):
    """The faults that the list and the change stage draw alike."""
    if fault in ("redirect", "redirect_http"):
        plan["status"] = rng.choice((301, 302, 303, 307, 308))
    elif fault == "http5xx":
        plan["status"] = rng.choice((500, 502, 503))
    elif fault == "garbage":
        plan["garbage"] = rng.choice(GARBAGE)
    elif fault == "slow":
        _slow(rng, plan)


def _slow(rng, plan):
    """A slow reply, well within every bound: a pause, or a body byte by byte."""
    if rng.random() < 0.5:
        plan["delay_ms"] = rng.choice((50, 200, 600))
    else:
        plan["trickle_ms"] = rng.choice((0.5, 1, 2))


def _listing(seed, trial, forced):
    """The form of the listed hosts, and whether a lone record is listed as
    one object instead of an array of one.  Drawn apart from the rest, so
    that forcing the form leaves every other draw of the trial as it is."""
    rng = random.Random("%s:%s:listing" % (seed, trial))
    return forced or rng.choice(LISTINGS), rng.random() < 0.5


def draw(seed, trial, listing=None):
    """The schedule of trial `trial` of the run seeded `seed`; `listing`, one
    of LISTINGS, forces the form of the listed hosts."""
    rng = random.Random("%s:%s" % (seed, trial))
    domain = rng.choice(DOMAINS)
    prefix = rng.choice(PREFIXES)
    key = rng.choice(KEYS)
    ip = rng.choice(IPS)
    name = target_name(DEFAULT_PREFIX if prefix is None else prefix, domain)
    shape = rng.choice(ZONES)
    records = _zone(rng, shape, name, ip, domain)
    faulty = rng.random() < 0.5
    list_fault = change_fault = "none"
    if faulty:
        # Each stage on its own; at least one of them faulty.
        while list_fault == "none" and change_fault == "none":
            list_fault = rng.choice(LIST_FAULTS) if rng.random() < 0.5 else "none"
            change_fault = rng.choice(CHANGE_FAULTS) if rng.random() < 0.6 else "none"
    list_plan = _list_plan(rng, list_fault)
    a_ids = [r["id"] for r in records if r["type"] == "A"]
    list_plan["untyped"] = [i for i in a_ids if rng.random() < 0.2]
    list_plan["ttl_text"] = rng.random() < 0.5
    list_plan["listing"], list_plan["lone_object"] = _listing(seed, trial, listing)
    return {
        "seed": seed, "trial": trial,
        "zone": shape, "records": records,
        "domain": domain, "prefix": prefix, "key": key, "ip": ip, "name": name,
        "list": list_plan, "change": _change_plan(rng, change_fault),
        "enc_list": rng.choice(ENCODINGS), "enc_change": rng.choice(ENCODINGS),
        "conn_list": rng.choice(CONNECTIONS), "conn_change": rng.choice(CONNECTIONS),
        "proxy": rng.choice(PROXIES),
        "echo": rng.choice(ECHOES),
        "argv": _argv(rng, domain, prefix, key),
    }


def benign(schedule):
    """True when the schedule holds only what the program promises to ride out."""
    return (schedule["list"]["fault"] in BENIGN_LIST
            and schedule["change"]["fault"] in BENIGN_CHANGE
            and schedule["conn_list"] in BENIGN_CONNECTIONS
            and schedule["conn_change"] in BENIGN_CONNECTIONS)


def _fault(plan):
    extra = [str(plan[k]) for k in ("status", "code", "form", "delay_ms", "trickle_ms")
             if k in plan]
    if plan.get("abrupt"):
        extra.append("abrupt")
    if "garbage" in plan:
        extra.append(repr(plan["garbage"][:12]))
    return plan["fault"] + ("(%s)" % ",".join(extra) if extra else "")


def describe(schedule):
    """The schedule on one line, the key shown as KEY."""
    argv = " ".join(a.replace(schedule["key"], "KEY") for a in schedule["argv"])
    return ("zone=%s listing=%s list=%s change=%s enc=%s/%s conn=%s/%s proxy=%s echo=%s "
            "args=[%s]"
            % (schedule["zone"], schedule["list"]["listing"], _fault(schedule["list"]),
               _fault(schedule["change"]),
               schedule["enc_list"], schedule["enc_change"], schedule["conn_list"],
               schedule["conn_change"], schedule["proxy"], schedule["echo"], argv))
