"""The formulas of a COMPU_METHOD FORM: read into a function of numpy arrays, never run as code.

The syntax is the C-like one of ASAM MCD-2 MC: the input ``X1`` (or ``X``),
numbers (decimal, ``0x`` hex), ``+ - * / %``, comparisons and logic giving
1 or 0, bit operations on whole numbers, parentheses and the functions
below.  A formula is parsed once into a tree of closures; evaluating it
applies numpy operations to a whole array of raw values.
"""

from __future__ import annotations

import re
from collections.abc import Callable

import numpy as np
import numpy.typing as npt

from .model import FloatArray

Formula = Callable[[FloatArray], FloatArray]


class FormulaError(ValueError):
    """A formula that does not follow the syntax."""


class FormulaUnsupported(ValueError):
    """A formula of the syntax that the sim does not evaluate (system constants, several inputs)."""


def _whole(a: FloatArray) -> npt.NDArray[np.int64]:
    return np.trunc(a).astype(np.int64)


def _flag(a: npt.NDArray[np.generic]) -> FloatArray:
    return np.asarray(a, dtype=np.float64)


_FUNCTIONS: dict[str, tuple[int, Callable[..., FloatArray]]] = {
    "sin": (1, np.sin), "cos": (1, np.cos), "tan": (1, np.tan),
    "asin": (1, np.arcsin), "acos": (1, np.arccos), "atan": (1, np.arctan),
    "sinh": (1, np.sinh), "cosh": (1, np.cosh), "tanh": (1, np.tanh),
    "exp": (1, np.exp), "log": (1, np.log), "log10": (1, np.log10), "sqrt": (1, np.sqrt),
    "abs": (1, np.abs), "ceil": (1, np.ceil), "floor": (1, np.floor),
    "pow": (2, np.power), "atan2": (2, np.arctan2), "fmod": (2, np.fmod),
}

# Binary operators by binding strength, loosest first, as in C.
_BINARY: list[dict[str, Callable[[FloatArray, FloatArray], FloatArray]]] = [
    {"||": lambda a, b: _flag((a != 0) | (b != 0))},
    {"&&": lambda a, b: _flag((a != 0) & (b != 0))},
    {"|": lambda a, b: _flag(_whole(a) | _whole(b))},
    {"^": lambda a, b: _flag(_whole(a) ^ _whole(b))},
    {"&": lambda a, b: _flag(_whole(a) & _whole(b))},
    {"==": lambda a, b: _flag(a == b), "!=": lambda a, b: _flag(a != b)},
    {"<": lambda a, b: _flag(a < b), ">": lambda a, b: _flag(a > b),
     "<=": lambda a, b: _flag(a <= b), ">=": lambda a, b: _flag(a >= b)},
    {"<<": lambda a, b: _flag(_whole(a) << _whole(b)),
     ">>": lambda a, b: _flag(_whole(a) >> _whole(b))},
    {"+": np.add, "-": np.subtract},
    {"*": np.multiply, "/": np.divide, "%": np.fmod},
]
_UNARY: dict[str, Callable[[FloatArray], FloatArray]] = {
    "-": np.negative, "+": lambda a: a, "!": lambda a: _flag(a == 0),
    "~": lambda a: _flag(~_whole(a)),
}

_TOKEN = re.compile(r"\s*(?:(0[xX][0-9A-Fa-f]+|(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"
                    r"|([A-Za-z_]\w*)|(\|\||&&|==|!=|<=|>=|<<|>>|[-+*/%<>!~&|^(),]))")
_INPUT = re.compile(r"[Xx]1?")
MAX_LENGTH = 4096   # a conversion's formula is a line, not a program
MAX_DEPTH = 50      # parentheses, calls and signs nested; each costs a dozen frames


def parse(text: str) -> Formula:
    """The function of ``X1`` that ``text`` writes; FormulaError where it breaks the syntax."""
    if len(text) > MAX_LENGTH:
        raise FormulaError(f"a formula of {len(text)} characters (at most {MAX_LENGTH})")
    if "sysc" in text:
        raise FormulaUnsupported("system constants (sysc)")
    tokens = _tokens(text)
    parser = _Parser(tokens, text)
    formula = parser.expression(0, 0)
    if parser.at < len(tokens):
        raise FormulaError(f"unexpected {tokens[parser.at]!r} in {text!r}")

    def evaluate(x: FloatArray) -> FloatArray:
        with np.errstate(all="ignore"):
            return np.asarray(formula(np.asarray(x, dtype=np.float64)), dtype=np.float64)
    return evaluate


def _tokens(text: str) -> list[str]:
    out: list[str] = []
    at = 0
    stripped = text.rstrip()
    while at < len(stripped):
        match = _TOKEN.match(stripped, at)
        if match is None or match.end() == at:
            at += len(stripped[at:]) - len(stripped[at:].lstrip())
            raise FormulaError(f"cannot read {stripped[at:at + 10]!r} in {text!r}")
        out.append(match.group(match.lastindex or 0))
        at = match.end()
    if not out:
        raise FormulaError("an empty formula")
    return out


class _Parser:
    def __init__(self, tokens: list[str], text: str) -> None:
        self.tokens = tokens
        self.text = text
        self.at = 0

    def peek(self) -> str | None:
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def take(self, expected: str | None = None) -> str:
        token = self.peek()
        if token is None or (expected is not None and token != expected):
            raise FormulaError(f"expected {expected or 'more'} in {self.text!r}"
                               + (f", got {token!r}" if token is not None else ""))
        self.at += 1
        return token

    def expression(self, level: int, depth: int) -> Formula:
        if depth > MAX_DEPTH:
            raise FormulaError(f"a formula nested more than {MAX_DEPTH} deep")
        if level == len(_BINARY):
            return self.unary(depth)
        left = self.expression(level + 1, depth)
        operators = _BINARY[level]
        while self.peek() in operators:
            operate = operators[self.take()]
            right = self.expression(level + 1, depth)
            left = _apply2(operate, left, right)
        return left

    def unary(self, depth: int) -> Formula:
        if depth > MAX_DEPTH:
            raise FormulaError(f"a formula nested more than {MAX_DEPTH} deep")
        token = self.peek()
        if token in _UNARY:
            self.take()
            operand = self.unary(depth + 1)
            operate = _UNARY[token]
            return lambda x: operate(operand(x))
        return self.primary(depth)

    def primary(self, depth: int) -> Formula:
        token = self.take()
        if token == "(":
            inner = self.expression(0, depth + 1)
            self.take(")")
            return inner
        if token[0].isdigit() or token[0] == ".":
            number = float(int(token, 16)) if token[:2].lower() == "0x" else float(token)
            return lambda x: np.full_like(x, number)
        if token[0].isalpha() or token[0] == "_":
            if _INPUT.fullmatch(token):
                return lambda x: x
            if re.fullmatch(r"[Xx]\d+", token):
                raise FormulaUnsupported(f"input {token} (a conversion has the one input X1)")
            if token not in _FUNCTIONS:
                if self.peek() == "(":
                    raise FormulaUnsupported(f"the function {token}()")
                raise FormulaError(f"unknown name {token!r} in {self.text!r}")
            arity, function = _FUNCTIONS[token]
            self.take("(")
            args = [self.expression(0, depth + 1)]
            while self.peek() == ",":
                self.take()
                args.append(self.expression(0, depth + 1))
            self.take(")")
            if len(args) != arity:
                raise FormulaError(f"{token}() takes {arity} argument{'s' if arity > 1 else ''}, "
                                   f"got {len(args)} in {self.text!r}")
            if arity == 1:
                only = args[0]
                return lambda x: function(only(x))
            first, second = args
            return lambda x: function(first(x), second(x))
        raise FormulaError(f"unexpected {token!r} in {self.text!r}")


def _apply2(operate: Callable[[FloatArray, FloatArray], FloatArray], left: Formula,
            right: Formula) -> Formula:
    return lambda x: operate(left(x), right(x))
