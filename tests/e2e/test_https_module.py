"""The HTTPS client is a module the program loads for its first request:
found beside the program (a build tree) or where an installation puts it,
and refused where someone else could have written it."""

import os
import shutil
from pathlib import Path

import pytest

from harness import KEY, dnspin_bin
from passes import CHANGE_OK, DOMAIN, list_body, ok

MODULE = "dnspin-https.so"
ARGS = ["-domain", DOMAIN, "-apikey", KEY]


def program_copy(directory, with_module=True):
    """A copy of the program, and of its module unless `with_module` is false,
    in `directory`; returns the program's path."""
    built = Path(dnspin_bin())
    directory.mkdir(parents=True, exist_ok=True)
    program = directory / "dnspin"
    shutil.copy2(built, program)
    if with_module:
        shutil.copy2(built.parent / MODULE, directory / MODULE)
    return program


def fatal(result):
    return result.stderr.decode().splitlines()[-1]


def test_module_beside_a_copied_program_is_loaded(registrar, run_dnspin, tmp_path):
    reg = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    result = run_dnspin(ARGS, registrar=reg, binary=str(program_copy(tmp_path / "bin")))
    assert result.rc == 0, result
    assert len(reg.requests()) == 2


def test_missing_module_ends_the_pass_naming_where_it_was_looked_for(registrar, run_dnspin,
                                                                     tmp_path):
    reg = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    program = program_copy(tmp_path / "bin", with_module=False)
    result = run_dnspin(ARGS, registrar=reg, binary=str(program))
    assert result.rc == 2
    line = fatal(result)
    assert line.startswith('panic: Get "https://www.namesilo.com/api/dnsListRecords?'), line
    assert "/dnspin/%s: cannot open shared object file" % MODULE in line, line
    assert reg.requests() == []


@pytest.mark.parametrize("what", ["module", "directory"])
def test_module_that_anyone_may_write_is_refused(registrar, run_dnspin, tmp_path, what):
    reg = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    program = program_copy(tmp_path / "bin")
    target = program.parent / MODULE if what == "module" else program.parent
    os.chmod(target, os.stat(target).st_mode | 0o002)
    result = run_dnspin(ARGS, registrar=reg, binary=str(program))
    assert result.rc == 2
    assert fatal(result).endswith(": %s: not loaded: anyone may write to it"
                                  % target), fatal(result)
    assert reg.requests() == []


def test_module_of_another_user_is_refused(registrar, run_dnspin, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("handing a file to another user needs root")
    reg = registrar.start([ok(list_body([])), ok(CHANGE_OK)])
    program = program_copy(tmp_path / "bin")
    os.chown(program.parent / MODULE, 65534, -1)
    result = run_dnspin(ARGS, registrar=reg, binary=str(program))
    assert result.rc == 2
    assert fatal(result).endswith(": %s: not loaded: owned by another user (uid 65534)"
                                  % (program.parent / MODULE)), fatal(result)
    assert reg.requests() == []
