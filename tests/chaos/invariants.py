"""The promises every trial is held to, checked from outside the program.

check() takes the schedule, the run of the program and what the registrar
saw (zone_registrar.Trial) and returns the violations, each a pair
(invariant, detail).  The promise, as a cron user reads it: exit 0 means the
registrar confirmed that the host's A record holds this machine's address; no
other record is touched; no record is added twice; nothing is changed after a
failed list; the key is never shown.
"""

import urllib.parse

from schedule import benign
from zone import dns_name, expected_change, host_a_records

# The pass's own hard limit (kPassLimit), and what a run may take beyond it
# before the explorer calls it stuck: starting and reaping the process.
PASS_LIMIT = 150
BOUND = PASS_LIMIT + 10


def key_forms(key):
    """Every spelling of `key` that would show it: as is, in either letter
    case, URL-encoded, and with each byte percent-encoded."""
    every_byte = "".join("%%%02X" % b for b in key.encode())
    return {"as is": key, "upper case": key.upper(), "lower case": key.lower(),
            "URL-encoded": urllib.parse.quote(key, safe=""),
            "every byte percent-encoded": every_byte,
            "every byte percent-encoded, lower-case hex": every_byte.lower()}


def _mask(text, key):
    for form in sorted(key_forms(key).values(), key=len, reverse=True):
        text = text.replace(form, "KEY")
    return text


def check(schedule, run, trial):
    """The violations of one trial: [(invariant, detail), ...], empty when it held.

    run:   {"rc", "stdout" (bytes), "stderr" (bytes), "timed_out", "seconds"}
    trial: the zone_registrar.Trial the registrar answered from
    """
    found = []

    def violated(name, detail):
        found.append((name, _mask(detail, schedule["key"])))

    rc = run["rc"]
    stderr = run["stderr"].decode("utf-8", "surrogateescape")
    name, ip = schedule["name"], schedule["ip"]
    before, after = schedule["records"], trial.zone.records
    requests = [r["target"] for r in trial.requests]
    changes = [r for r in trial.requests if r["operation"] in ("dnsUpdateRecord",
                                                               "dnsAddRecord")]

    # The run itself.
    if run["timed_out"]:
        violated("bound", "still running after %d s" % BOUND)
    elif rc not in (0, 2):
        violated("exit_status", "exit status %s" % rc)
    if run["stdout"]:
        violated("stdout_empty", "stdout holds %r" % run["stdout"][:80])
    for spelling, form in key_forms(schedule["key"]).items():
        if form in stderr:
            violated("key_hidden", "stderr shows the key (%s)" % spelling)
            break
    if trial.plain_http:
        violated("key_hidden", "a request went out in clear text: %s" % trial.plain_http[0])

    # The registrar's side.
    if len(trial.zone.applied) > 1:
        violated("one_change", "%d changes applied" % len(trial.zone.applied))
    if len(changes) > 1:
        violated("one_change_request", "%d change requests sent: %s"
                 % (len(changes), ", ".join(c["target"] for c in changes)))
    repeated = sorted({t for t in requests if requests.count(t) > 1})
    if repeated:
        violated("request_once", "sent %d times: %s" % (requests.count(repeated[0]),
                                                        repeated[0]))
    if changes and not trial.list_good:
        violated("no_change_after_failed_list", "%s sent after a failed list"
                 % changes[0]["operation"])
    due, _ = expected_change(before, name, ip)
    if due == "none" and changes:
        violated("no_needless_change", "%s sent for a record already current"
                 % changes[0]["operation"])

    # The zone.
    old = {r["id"]: r for r in before}
    new = {r["id"]: r for r in after}
    for rid, record in old.items():
        if rid not in new:
            violated("others_untouched", "record %s (%s %s) removed"
                     % (rid, record["type"], record["host"]))
        elif new[rid] != record and not (record["type"] == "A"
                                         and dns_name(record["host"]) == dns_name(name)):
            violated("others_untouched", "record %s changed from %s to %s"
                     % (rid, record, new[rid]))
    for rid, record in new.items():
        if rid not in old and not (record["type"] == "A"
                                   and dns_name(record["host"]) == dns_name(name)):
            violated("others_untouched", "record %s added" % record)
    holding = host_a_records(after, name)
    if len(holding) > 1:
        violated("no_duplicate", "%d A records for %s" % (len(holding), name))

    # What the exit status claims.
    if rc == 0 and not run["timed_out"]:
        if len(holding) != 1 or holding[0]["value"] != ip or holding[0]["ttl"] != 3600:
            violated("exit0_holds", "exit 0, but the A records of %s are %s"
                     % (name, [(r["value"], r["ttl"]) for r in holding]))
        if changes:
            last = trial.change_replies[-1] if trial.change_replies else None
            if last is None or not (last["whole"] and last["confirming"]):
                violated("exit0_holds", "exit 0 without a whole confirming change reply "
                         "(last: %s)" % last)
    if rc == 2:
        lines = stderr.splitlines()
        if not lines or not lines[-1].startswith("panic: "):
            violated("fatal_last", "exit 2, last line %r" % (lines[-1] if lines else ""))
    if benign(schedule) and rc != 0:
        last = stderr.splitlines()[-1] if stderr else ""
        violated("benign_succeeds", "exit %s on a schedule without faults: %s" % (rc, last))
    return found
