"""src/unicode_print.cc is what tools/gen_unicode_print.py writes from the
Unicode data its first line names, and nothing else."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TABLE = ROOT / "src" / "unicode_print.cc"
GENERATOR = ROOT / "tools" / "gen_unicode_print.py"

sys.path.insert(0, str(GENERATOR.parent))
from gen_unicode_print import DATA, unicode_version  # noqa: E402


def named_version():
    m = re.search(r"of Unicode (\d+\.\d+\.\d+);", TABLE.read_text().splitlines()[0])
    assert m, "%s: the first line names no Unicode version" % TABLE
    return m.group(1)


def test_the_table_is_the_generators_output_for_its_unicode_version():
    installed = unicode_version()
    if installed != named_version():
        pytest.skip("%s holds Unicode %s, the table %s: regenerate it to move to %s"
                    % (DATA, installed, named_version(), installed))
    made = subprocess.run([sys.executable, str(GENERATOR)], check=True, capture_output=True,
                          text=True).stdout
    assert made == TABLE.read_text(), "run tools/gen_unicode_print.py > %s" % TABLE
