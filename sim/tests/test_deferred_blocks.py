"""The blocks of a MODULE, checked at load and read on first use, are the blocks a full read gives."""

import pytest

import pyostrel
from pyostrel import a2l


def module(body):
    return f'ASAP2_VERSION 1 71\n/begin PROJECT P "" /begin MODULE M ""\n{body}\n/end MODULE /end PROJECT\n'


def module_of(root):
    return root.blocks("PROJECT")[0].blocks("MODULE")[0]


def tree(item):
    """A block as plain data: kind, offset, name and items, deferred ones read."""
    if isinstance(item, str):
        return item
    return (item.kind, item.start, item.name(), [tree(i) for i in item.items])


# Text that a tokenizer may get wrong: keywords in strings and comments, words
# that only look like keywords, escaped quotes, comments between a keyword and
# its name, blocks nested in objects, objects whose first item is no name.
TRICKY = [
    '/begin CHARACTERISTIC C "a /end CHARACTERISTIC" VALUE 0x1 RL 0 CM 0 1 /end CHARACTERISTIC',
    '/begin MEASUREMENT M "say ""/end MEASUREMENT"" \\" /begin X" SWORD CM 0 0 -1 1 /end MEASUREMENT',
    '/begin CHARACTERISTIC /* c */ C // note /end CHARACTERISTIC\n "" VALUE /end /*x*/ CHARACTERISTIC',
    '/begin CHARACTERISTIC\n/* first */ C x/begin /beginx "s"/end/**/CHARACTERISTIC',
    '/begin CHARACTERISTIC "not a name" VALUE /end CHARACTERISTIC',
    '/begin CHARACTERISTIC /begin IF_DATA XCP /end IF_DATA /end CHARACTERISTIC',
    '/begin CHARACTERISTIC C "" /begin IF_DATA XCP /begin A /begin B 1 /end B /end A /end IF_DATA\n'
    '  /begin AXIS_DESCR STD_AXIS N CM 8 0 1 /end AXIS_DESCR /end CHARACTERISTIC',
    '/begin COMPU_METHOD CM "" LINEAR "%d" "" COEFFS_LINEAR 1 0 /end COMPU_METHOD\n'
    '/begin CHARACTERISTIC C "" /end CHARACTERISTIC /begin CHARACTERISTIC D "" /end CHARACTERISTIC',
    '/begin IF_DATA XCP /end IF_DATA',
    '/begin CHARACTERISTIC C /end CHARACTERISTIC',
    'stray/begin /begin CHARACTERISTIC C x/begin /begin IF_DATA X /end IF_DATA /end CHARACTERISTIC',
]


@pytest.mark.parametrize("body", TRICKY)
def test_deferred_blocks_read_as_a_full_read_gives_them(body):
    text = module(body)
    deferred = a2l.parse(text, "d.a2l", defer=True)
    objects = [i for i in module_of(deferred).items[2:] if not isinstance(i, str)]
    assert objects and all(isinstance(b, a2l.DeferredBlock) for b in objects)
    assert tree(deferred) == tree(a2l.parse(text, "d.a2l"))


@pytest.mark.parametrize("body, message", [
    ('/begin CHARACTERISTIC C /begin IF_DATA /end CHARACTERISTIC',
     "line 3, column 40: /end CHARACTERISTIC closes the block /begin IF_DATA opened at line 3, column 25"),
    ('/begin CHARACTERISTIC C "open', "line 3, column 25: a string that never ends"),
    ('/begin CHARACTERISTIC C /* open', "line 3, column 25: a comment that never ends"),
    ('/begin CHARACTERISTIC C /begin 9x /end CHARACTERISTIC', "/begin needs a block name, got '9x'"),
    ('/begin CHARACTERISTIC C /begin "s" /end CHARACTERISTIC', "/begin needs a block name, got '\"s\"'"),
    ('/begin CHARACTERISTIC C ' + "/begin X " * 70 + "/end X " * 70 + '/end CHARACTERISTIC',
     "blocks nested more than 64 deep"),
    ('/begin CHARACTERISTIC C /include "other.a2l" /end CHARACTERISTIC', "/include is not possible here"),
], ids=["end mismatch", "string", "comment", "bad name", "string name", "too deep", "include"])
def test_syntax_inside_an_object_is_checked_at_load(body, message):
    errors = []
    for defer in (True, False):
        with pytest.raises(pyostrel.ConfigError) as err:
            a2l.parse(module(body), "d.a2l", defer=defer)
        errors.append(str(err.value))
    assert errors[0] == errors[1]
    assert message in errors[0]


def test_an_include_inside_an_object_is_read_again_on_first_use(tmp_path):
    (tmp_path / "part.a2l").write_text('VALUE /begin IF_DATA X 1 /end IF_DATA')
    text = module('/begin CHARACTERISTIC C "" /INCLUDE "part.a2l" 0x10 /end CHARACTERISTIC')
    (tmp_path / "d.a2l").write_text(text)

    def resolve(written, including):
        return str(tmp_path / written), written

    host = str(tmp_path / "d.a2l")
    deferred = a2l.parse(text, "d.a2l", host, resolve, defer=True)
    assert tree(deferred) == tree(a2l.parse(text, "d.a2l", host, resolve))
    (c,) = module_of(deferred).blocks("CHARACTERISTIC")
    assert c.items[:3] == ["C", '""', "VALUE"] and c.items[-1] == "0x10"
