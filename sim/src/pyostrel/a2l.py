"""Reading ASAM MCD-2 MC descriptions (".a2l") into a tree of blocks.

The text is cut into blocks (``/begin KIND ... /end KIND``).  Strings and
comments are found with ``str.find`` and the plain text between them is split
on white space by ``str.split``; only stretches that hold ``/begin``, ``/end``
or ``/include`` are walked token by token, so most of the cost stays in C.  Token positions
are not kept: when a fault must be reported, the block is read again slowly
to find the line and column (see :func:`place`).

The readers of a description, each below the next: this module cuts the
text into tokens and blocks, :mod:`pyostrel.a2l_fields` reads a block's items
by the keyword tables of :mod:`pyostrel.a2l_keywords`,
:mod:`pyostrel.a2l_definitions` and :mod:`pyostrel.a2l_interpret` turn a
MODULE into the calibration objects and measurements of
:mod:`pyostrel.model`, and :mod:`pyostrel.a2l_decode` reads their values from
the image on first use.
"""

from __future__ import annotations

import codecs
import logging
import re
from collections.abc import Callable
from typing import NoReturn, Union

from .errors import ConfigError
from .files import read_bounded

log = logging.getLogger("pyostrel")

# Bounds scaled to real descriptions, which run to tens of megabytes, nest
# blocks about eight deep and include a handful of files.  Loading holds
# about twice the text in memory (each inclusion's text is kept for fault
# places), so the total bounds memory too, whatever includes repeat.
MAX_FILE_BYTES = 256 << 20
MAX_TOTAL_BYTES = 256 << 20   # all files of one description, each inclusion counted
MAX_NESTING = 64
MAX_INCLUDE_DEPTH = 16
# Values and axis points all objects of one description may ask for, counted
# from their declared sizes before any is made: the largest real descriptions
# hold a few million.
MAX_VALUES = 8 << 20

# The slow tokenizer for error places: every token with its offset.
_TOKEN = re.compile(
    r'"(?:[^"\\]|\\.|"")*"|/\*.*?\*/|//[^\n]*|/\*|"|[^\s"]+', re.S)


Item = Union[str, "Block"]


class ObjectFault(ConfigError):
    """A fault of one block's content (the text around it reads well): that object's alone."""

    def __init__(self, where: str, block: Block, reason: str) -> None:
        super().__init__(f"{where}: {block.kind}: {reason}")
        self.where = where  # "FILE: line L, column C"
        self.block = block
        self.reason = reason


class Source:
    """One file of a description: its name for messages, its text for places, and
    how its includes are found (for blocks read on first use)."""

    __slots__ = ("name", "text", "host", "resolve", "depth", "shared", "notes", "mark")

    def __init__(self, name: str, text: str, host: str = "", resolve: Resolver | None = None,
                 depth: int = 0, shared: dict[str, str] | None = None,
                 notes: set[str] | None = None) -> None:
        self.name = name
        self.text = text
        self.host = host
        self.resolve = resolve
        self.depth = depth
        self.shared = shared if shared is not None else {}
        self.notes = notes if notes is not None else set()  # spellings of /include logged so far
        self.mark = (0, 1)  # (offset, its line) of the last place asked for

    def fail(self, offset: int, message: str) -> NoReturn:
        raise ConfigError(f"{self.where(offset)}: {message}")

    def where(self, offset: int) -> str:
        # Faults come in file order: lines are counted on from the last place
        # asked for, so that a fault on each of 10**6 objects (a file included
        # twice, every name declared twice) is not a count from the start each time.
        text = self.text
        at, line = self.mark
        if offset < at:
            at, line = 0, 1
        line += text.count("\n", at, offset)
        self.mark = (offset, line)
        return f"{self.name}: line {line}, column {offset - text.rfind(chr(10), 0, offset)}"


class Block:
    """``/begin kind item... /end kind``; items are tokens (strings keep their quotes) or blocks."""

    __slots__ = ("kind", "items", "source", "start")

    def __init__(self, kind: str, source: Source, start: int) -> None:
        self.kind = kind
        self.items: list[Item] = []
        self.source = source
        self.start = start  # offset of "/begin" in source.text

    def fail(self, message: str, item: int | None = None) -> NoReturn:
        """A ConfigError at this block, or at its ``item``-th item, naming file, line and column."""
        offset = self.start if item is None else place(self, item)
        raise ObjectFault(self.source.where(offset), self, message)

    def name(self) -> str | None:
        """The block's name, its first item, where that is a word."""
        first = self.items[0] if self.items else None
        return first if isinstance(first, str) and first[:1] not in ('"', "") else None

    def blocks(self, kind: str) -> list[Block]:
        return [i for i in self.items if isinstance(i, Block) and i.kind == kind]


class DeferredBlock(Block):
    """A block of a MODULE whose syntax was checked at load; its items are read on first use.

    The load only finds where the block lies and its name, which keeps
    opening a description of 10**5 objects to a scan of its text.
    """

    __slots__ = ("first", "end")

    def __init__(self, kind: str, source: Source, start: int) -> None:
        # Not Block.__init__: "items" stays unset until first asked for.
        self.kind = kind
        self.source = source
        self.start = start
        self.first: str | None = None  # its first item, when a word
        self.end = len(source.text)      # by where its "/end KIND" ends, once scanned

    def __getattr__(self, attr: str) -> list[Item]:
        if attr != "items":
            raise AttributeError(attr)
        source = self.source
        root = parse(source.text, source.name, source.host, source.resolve, None, source.depth,
                     start=self.start, end=self.end, source=source)
        (block,) = root.items
        assert isinstance(block, Block)
        self.items = block.items
        return self.items

    def name(self) -> str | None:
        return self.first


def line_column(text: str, offset: int) -> str:
    line = text.count("\n", 0, offset) + 1
    return f"line {line}, column {offset - text.rfind(chr(10), 0, offset)}"


def place(block: Block, item: int) -> int:
    """Offset of ``block.items[item]`` in its file; reads the block again, token by token.

    Past the last item: the block's "/end".
    """
    text = block.source.text
    depth = 0
    index = -2  # the block's kind comes before its first item
    for m in _TOKEN.finditer(text, block.start):
        tok = m.group()
        if len(tok) > 1 and tok[0] == "/" and tok[1] in "*/":
            continue  # a comment
        if tok == "/begin":
            depth += 1
            if depth == 2:  # a nested block is one item, starting at its "/begin"
                index += 1
                if index == item:
                    return m.start()
        elif tok == "/end":
            depth -= 1
            if depth == 0:
                return m.start()
        elif depth == 1:
            index += 1
            if index == item:
                return m.start()
    return block.start


def read_file(path: str, name: str, budget: list[int]) -> str:
    """The text of a description file: a regular file within the size bounds."""
    limit = min(MAX_FILE_BYTES, budget[0])
    what = (f"larger than {_size(MAX_FILE_BYTES)}" if limit == MAX_FILE_BYTES else
            f"the description's files together (each inclusion counted) exceed "
            f"{_size(MAX_TOTAL_BYTES)}")
    raw = read_bounded(path, name, limit, what, "a description file")
    budget[0] -= len(raw)
    return decode(raw)


def _size(n: int) -> str:
    return f"{n >> 20} MiB" if n % (1 << 20) == 0 else f"{n:,} bytes"


def decode(raw: bytes) -> str:
    """UTF-8 (with or without BOM), UTF-16 with a BOM, else Latin-1, which reads any byte."""
    if raw.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
        return raw.decode("utf-16")
    try:
        return raw.decode("utf-8-sig")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


# Resolves an /include: (path as written, including file's host path) ->
# (host path, name for messages).  Refuses what it must with ConfigError.
Resolver = Callable[[str, str], tuple[str, str]]


def parse(text: str, name: str, host: str = "", resolve: Resolver | None = None,
          budget: list[int] | None = None, depth: int = 0,
          into: Block | None = None, shared: dict[str, str] | None = None,
          notes: set[str] | None = None, defer: bool = False, start: int | None = None,
          end: int | None = None, source: Source | None = None) -> Block:
    """The blocks of description ``text``; top-level items go into ``into`` (else a new root).

    ``resolve`` finds included files; without it /include is an error.
    ``defer``: the blocks directly inside a MODULE are checked but not read
    (:class:`DeferredBlock`).  ``start``: read only the one block that begins
    there and ends by ``end`` (a deferred block on first use, of ``source``).
    """
    if source is None:
        source = Source(name, text, host, resolve, depth, shared, notes)
    share: Callable[[str, str], str] = source.shared.setdefault
    notes = source.notes
    root = into if into is not None else Block("", source, 0)
    budget = budget if budget is not None else [MAX_TOTAL_BYTES]
    stack = [root]
    items = root.items
    # A /begin, /end or /include waiting for the name after it: (keyword, offset).
    pending: tuple[str, int] | None = None
    find = text.find
    n = len(text) if end is None else end
    pos = 0 if start is None else start
    block_comment = line_comment = -1
    # While inside a deferred block: the depth of the stack with it on top;
    # its items are not kept, only its first word and the balance of blocks.
    deferred = 0
    naming: DeferredBlock | None = None  # a deferred block whose first item is still to come
    done = False  # the one block asked for by ``start`` is read
    names: set[str] = set()  # block names seen to be well formed
    block: Block

    def well_formed(name: str) -> bool:
        if _NAME.match(name) is None:
            return False
        names.add(name)
        return True

    def structure(keyword: str, at: int, word: str) -> None:
        if keyword == "/begin":
            if not _NAME.match(word):
                source.fail(at, f"/begin needs a block name, got {word!r}")
            source.fail(at, f"blocks nested more than {MAX_NESTING} deep")
        elif keyword == "/end":
            if len(stack) == 1:
                source.fail(at, f"/end {word} without a matching /begin")
            opened = stack[-1]
            source.fail(at, f"/end {word} closes the block /begin {opened.kind} "
                            f"opened at {line_column(text, opened.start)}")
        else:
            written = unquote(word) if word[0] == '"' else word
            if resolve is None:
                source.fail(at, "/include is not possible here")
            if depth >= MAX_INCLUDE_DEPTH:
                source.fail(at, f"includes nested more than {MAX_INCLUDE_DEPTH} deep "
                                "(or a file including itself)")
            try:
                path, shown = resolve(written, host)
                included = read_file(path, shown, budget)
            except ConfigError as exc:
                source.fail(at, f"/include {written!r}: {exc}")
            # The included file's top-level items join the block open here;
            # inside a deferred block they are only checked (and read again
            # with the block on its first use).
            into = stack[-1] if not deferred else Block("", source, at)
            parse(included, shown, path, resolve, budget, depth + 1, into=into,
                  shared=source.shared, notes=notes, defer=defer and not deferred)

    while pos < n and not done:
        quote = find('"', pos, n)
        if quote < 0:
            quote = n
        if block_comment < pos:
            block_comment = find("/*", pos, n)
            if block_comment < 0:
                block_comment = n
        if line_comment < pos:
            line_comment = find("//", pos, n)
            if line_comment < 0:
                line_comment = n
        stop = min(quote, block_comment, line_comment)
        if stop > pos and (not deferred or naming is not None or pending is not None
                           or find("/", pos, stop) >= 0):
            segment = text[pos:stop]
            if pending is None and "/begin" not in segment and "/end" not in segment \
                    and "/i" not in segment and "/I" not in segment:
                # Nearly all text goes this way.  Equal tokens share one string
                # (most repeat: keywords, types, layouts, limits), which keeps a
                # tree of millions of tokens to a fraction of its size.
                if not deferred:
                    words = segment.split()
                    items.extend(map(share, words, words))
                elif naming is not None:
                    words = segment.split(None, 1)
                    if words:
                        naming.first = words[0]
                        naming = None
            else:
                cursor = base = 0
                maybe_include = "/i" in segment or "/I" in segment
                if deferred and pending is None and naming is None:
                    # Inside a deferred block only keywords matter: skip to the first.
                    first = _SLASH_WORD.search(segment)
                    base = first.start() if first is not None else len(segment)
                    segment = segment[base:]
                base += pos
                for tok in segment.split():
                    if pending is not None:
                        # The common /begin and /end in line, the rest (faults,
                        # includes) by structure().
                        keyword, at = pending
                        pending = None
                        if keyword == "/begin" and len(stack) <= MAX_NESTING and (
                                tok in names or well_formed(tok)):
                            naming = None
                            if deferred:
                                stack.append(Block(tok, source, at))
                                continue
                            if defer and stack[-1].kind == "MODULE":
                                block = naming = DeferredBlock(share(tok, tok), source, at)
                                deferred = len(stack) + 1
                            else:
                                block = Block(share(tok, tok), source, at)
                            items.append(block)
                            stack.append(block)
                            items = block.items if not deferred else []
                        elif keyword == "/end" and len(stack) > 1 and stack[-1].kind == tok:
                            if len(stack) == deferred:
                                deferred_block = stack[-1]
                                assert isinstance(deferred_block, DeferredBlock)
                                deferred_block.end = stop  # a bound; reading stops at its /end
                                deferred = 0
                                naming = None
                            stack.pop()
                            if start is not None and len(stack) == 1:
                                done = True
                                break
                            if not deferred:
                                items = stack[-1].items
                        else:
                            structure(keyword, at, tok)
                    elif tok in _KEYWORDS or maybe_include and tok.lower() == "/include":
                        cursor = segment.find(tok, cursor)
                        # The word itself, not the same letters inside another ("x/begin").
                        while cursor > 0 and not segment[cursor - 1].isspace() or \
                                segment[cursor + len(tok):cursor + len(tok) + 1].strip():
                            cursor = segment.find(tok, cursor + 1)
                        pending = ("/include" if tok[1] in "iI" else tok, base + cursor)
                        cursor += len(tok)
                        if pending[0] == "/include" and tok != "/include" and tok not in notes:
                            notes.add(tok)  # generators that write /INCLUDE write it often
                            log.info("description %s: %s read as /include (logged once)",
                                     source.name, tok)
                    elif not deferred:
                        items.append(tok)
                    elif naming is not None:
                        naming.first = tok
                        naming = None
        if stop == n or done:
            break
        if stop == quote:
            close = find('"', quote + 1, n)
            while True:
                if close < 0:
                    source.fail(quote, "a string that never ends (no closing '\"')")
                slashes = 0
                while text[close - 1 - slashes] == "\\":
                    slashes += 1
                if slashes % 2:  # \" inside the string
                    close = find('"', close + 1, n)
                elif close + 1 < n and text[close + 1] == '"':  # "" inside the string
                    close = find('"', close + 2, n)
                else:
                    break
            if pending is not None:
                structure(pending[0], pending[1], text[quote:close + 1])
                pending = None
            elif not deferred:
                items.append(text[quote:close + 1])
            else:
                naming = None  # a string first: the block has no name
            pos = close + 1
        elif stop == block_comment:
            close = find("*/", stop + 2, n)
            if close < 0:
                source.fail(stop, "a comment that never ends (no closing '*/')")
            pos = close + 2
        else:
            close = find("\n", stop, n)
            pos = n if close < 0 else close + 1
    if done:
        return root
    if pending is not None:
        source.fail(pending[1], f"{pending[0]} at the end of the file, without a name")
    if len(stack) > 1:
        source.fail(stack[-1].start, f"/begin {stack[-1].kind} is never closed by /end "
                                     f"{stack[-1].kind}{'' if into is None else ' in this file'}")
    return root


_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.\[\]]*\Z")
_KEYWORDS = frozenset({"/begin", "/end", "/include"})
_SLASH_WORD = re.compile(r"(?<!\S)/")  # where a word starting with "/" begins


_ESCAPE = re.compile(r'\\(.)|""', re.S)
_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'"}


def unquote(token: str) -> str:
    """The text of a string token: quotes removed, escapes (\\" "" \\\\ \\n \\t) resolved."""
    body = token[1:-1]
    if "\\" not in body and '""' not in body:
        return body
    return _ESCAPE.sub(lambda m: '"' if m.group(1) is None else _ESCAPES.get(m.group(1), m.group(0)),
                       body)
