"""Named constants of the program's headers, read from the source, for the
tests that must agree with them (the documents, the hard limit's wait)."""

import ast
import re
from pathlib import Path

SRC = Path(__file__).resolve().parents[1] / "src"
CONSTANT = re.compile(r"inline constexpr [\w:<>]+ (k\w+)\s*(?:\{([^}]*)\}|=\s*([^;]*));")


def named_constants(header):
    """{name: C++ expression} of every `inline constexpr` constant in
    `header`. A constant that is a macro gets the value the header defines it
    to when nothing else does (`#ifndef X` / `#define X 60`)."""
    text = Path(header).read_text()
    defaults = dict(re.findall(r"^#define (\w+) (.+)$", text, re.M))
    found = {}
    for m in CONSTANT.finditer(text):
        name, braced, assigned = m.groups()
        expr = (braced if braced is not None else assigned).strip()
        found[name] = defaults.get(expr, expr)
    assert found, "no constants found in %s" % header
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
        raise AssertionError("cannot read the constant %r" % expr)
    literal = re.sub(r"(\d+)[uUlL]+", r"\1", expr.strip().replace("'", ""))
    return value(ast.parse(literal, mode="eval").body)


def shipped_pass_limit():
    """kPassLimit of src/app/pass_limit.h in seconds, as the shipped program has it."""
    return integer(named_constants(SRC / "app" / "pass_limit.h")["kPassLimit"])
