"""What a caller's terminal shows of the door's output, for the benches that
drive the real door: its bytes go through pyte (Debian's python3-pyte), a
terminal emulator, and the drivers look at the screen, never at the bytes
that drew it: the wire encoder sends only what changes the screen, in
whatever order and form is shortest.

The screen is looked at where each run of text ends (before the move, erase
or other control that follows it) and at the end of each read, so a text that
stood until the door's next bytes is seen even where both came in one read.

ESC[s and ESC[u save and restore the cursor, as on the callers' BBS
terminals; they are given to pyte as ESC 7 and ESC 8.
"""

import codecs

import pyte


class Moment:
    """The screen at one moment: its rows (str) and the cursor, rows and
    columns counted from 1 as the game's own moves count them."""

    __slots__ = ("rows", "row", "column", "settled")

    def __init__(self, rows, row, column, settled=True):
        # settled: the screen as a read left it. A moment within a read may
        # mix what one flush draws in any order with what it replaces: a
        # state of the game is only seen settled.
        self.rows, self.row, self.column, self.settled = rows, row, column, settled

    def shows(self, text):
        return any(text in line for line in self.rows)

    def row_shows(self, row, text):
        return 1 <= row <= len(self.rows) and text in self.rows[row - 1]

    def field(self, row, column, width):
        return self.rows[row - 1][column - 1:column - 1 + width] if 1 <= row <= len(self.rows) else ""

    def number(self, row, column, width):
        """A number right-aligned in a field, or None."""
        text = self.field(row, column, width).strip()
        return int(text) if text.lstrip("-").isdigit() else None

    def cursor_at(self, row, column):
        return self.row == row and self.column == column

    def picture(self):
        return "".join(f"{i + 1:2}|{line.rstrip()}\n" for i, line in enumerate(self.rows)) + \
            f"cursor at {self.row};{self.column}\n"


class CallerScreen:
    """A terminal of columns x rows that reads bytes in charset ("cp437":
    each byte from 0x80 up a glyph of its own, or "utf8")."""

    def __init__(self, columns=80, rows=25, charset="cp437"):
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.Stream(self.screen)
        self.columns = columns
        self.lines = [" " * columns] * rows
        self.decoder = codecs.getincrementaldecoder("utf-8" if charset == "utf8" else "cp437")(errors="replace")
        self.escape = ""  # an escape sequence begun, not yet passed on
        self.in_text = False
        self.last = None

    def feed(self, data):
        """The moments data leaves, each one that differs from the one
        before (the first one of all included)."""
        moments = []
        run = []
        for ch in self.decoder.decode(data):
            if self.escape:
                self.escape += ch
                if len(self.escape) == 2 and ch != "[":
                    run.append(self.escape)
                    self.escape = ""
                elif len(self.escape) > 2 and "\x40" <= ch <= "\x7e":
                    run.append({"\x1b[s": "\x1b7", "\x1b[u": "\x1b8"}.get(self.escape, self.escape))
                    self.escape = ""
                continue
            control = ch < " " or ch == "\x7f"
            if control and self.in_text:
                self._take(run, moments, False)
                run = []
            self.in_text = not control
            if ch == "\x1b":
                self.escape = ch
            else:
                run.append(ch)
        self._take(run, moments, True)
        return moments

    def now(self):
        return self.last

    def _take(self, run, moments, settled):
        if run:
            self.stream.feed("".join(run))
        screen = self.screen
        if screen.dirty:
            lines = list(self.lines)
            for y in screen.dirty:
                if 0 <= y < len(lines):
                    line = screen.buffer[y]
                    lines[y] = "".join(line[x].data or " " for x in range(self.columns))
            self.lines = lines
            screen.dirty.clear()
        m = Moment(self.lines, screen.cursor.y + 1, screen.cursor.x + 1, settled)
        if self.last is None or m.rows != self.last.rows or (m.row, m.column) != (self.last.row, self.last.column):
            moments.append(m)
            self.last = m
        elif settled and not self.last.settled:
            self.last.settled = True
            if not moments:
                moments.append(self.last)


# The game's states, as the caller sees them.

def game_screen_drawn(m):
    """The game screen stands and the game waits for a command: the
    turns-left field (16;4), which the screen draws last, and the cursor
    after it, with no [Enter] prompt over it (the prompt puts the cursor
    back where it was, over the game screen when T opens the deposit)."""
    return m.number(16, 4, 3) is not None and m.cursor_at(16, 7) and not enter_prompt(m)


def turn_number(m):
    """The turn-number field (19;4), or None."""
    return m.number(19, 4, 3)


def paid_turn_done(m):
    """A paying turn is over: the pull prompt back on the message line, the
    cursor after the pulls-affordable field (10;4), the last thing it writes
    (three wide, or more for a thousand pulls and up)."""
    return (m.row_shows(16, "PULL HANDLE") and m.row == 10 and m.column >= 7
            and m.number(10, 4, m.column - 4) is not None)


def enter_prompt(m):
    """The game's [Enter] prompt in the bottom right corner (73;25)."""
    return m.field(25, 73, 7) == "[Enter]"


# The marks a driver counts on a caller's screen (the stress run's, in
# tests/stress/stress.cpp): each moment a mark holds that it did not hold
# the moment before counts once.
#   name            how it shows                                 Enter wanted  game over
MARKS = (
    ("screen drawn", "game screen", None, False, False),
    ("pull started", "turn number", None, False, False),   # a new number in the turn-number field
    ("pull prompt", "text", "PULL HANDLE", False, False),  # once a turn, after the result
    ("turn paid", "turn paid", None, False, False),        # a paying turn over, SKULLS too
    ("enter prompt", "enter prompt", None, True, False),
    ("deposit prompt", "text", "Minutes to Deposit (Enter = ", True, False),
    ("next page", "cursor row", "For The Next Screen.", True, False),
    ("continue", "cursor row", "To Continue.", True, False),
    ("press enter", "cursor row", "Press Enter", True, False),
    ("viewer", "text", "PLAYERSNAME", False, True),
    ("bank broken", "text", "broke the bank", False, True),
    ("max turns", "text", "maximum turns", False, True),
    ("greedy", "text", "Getting A Bit Greedy", False, True),
    ("skulled", "text", "loose your life", False, True),
    ("short on time", "text", "short on time", False, True),
)
SETTLED_KINDS = ("game screen", "turn paid")
QUIET = 0.025  # seconds without a byte: the screen shows what the door waits for
ENTER_WAITS = tuple(name for name, _, _, enter, _ in MARKS if enter)
GAME_OVER = tuple(name for name, _, _, _, over in MARKS if over)


class MarkCounter:
    """How often each mark has come to show on one caller's screen."""

    def __init__(self):
        self.seen = dict.fromkeys((name for name, *_ in MARKS), 0)
        self.holding = dict.fromkeys(self.seen, False)
        self.last_turn = None
        # "turn paid"'s count when the last turn began: the pulls field is
        # written as the stake is taken too, before the turn number, so only
        # a paid turn after it counts.
        self.paid_at_turn = 0
        # The waits for Enter: the quiet screen last looked at, and for each
        # prompt whether it showed there and the rows where it last counted.
        self.waits_looked_at = None
        self.waiting = {}
        self.wait_rows = {}

    def turn_paid(self):
        """The turn begun last is paid and over."""
        return self.seen["turn paid"] > self.paid_at_turn

    def _holds(self, kind, text, m):
        if kind == "text":
            return m.shows(text)
        if kind == "cursor row":
            return m.row_shows(m.row, text)
        if kind == "enter prompt":
            return enter_prompt(m)
        if kind == "turn number":
            turn = turn_number(m)
            return turn is not None and turn != self.last_turn
        if kind == "turn paid":
            return paid_turn_done(m)
        return game_screen_drawn(m)

    def look(self, m):
        for name, kind, text, enter, _ in MARKS:
            if enter:
                continue  # waits are seen on a quiet screen: look_for_waits
            if kind in SETTLED_KINDS and not m.settled:
                continue  # a state of the game is seen where a read left the screen
            now = self._holds(kind, text, m)
            if now and not self.holding[name]:
                self.seen[name] += 1
                if name == "pull started":
                    self.paid_at_turn = self.seen["turn paid"]
            self.holding[name] = now
        turn = turn_number(m)
        if turn is not None:
            self.last_turn = turn

    def look_for_waits(self, m):
        """The door's waits for Enter, on a screen no bytes have changed for
        a while (QUIET): in the middle of a flush drawn in the encoder's
        order a prompt may show, go and come back, and the encoder does not
        draw again what stands already (the viewer's prompt, the same on
        every page). A wait is a prompt that comes to show, or a prompt on
        the cursor's row that stays while the rest of the screen changes."""
        if m is None or m is self.waits_looked_at:
            return
        self.waits_looked_at = m
        for name, kind, text, enter, _ in MARKS:
            if not enter:
                continue
            now = self._holds(kind, text, m)
            anew = kind == "cursor row" and m.rows != self.wait_rows.get(name)
            if now and (not self.waiting.get(name) or anew):
                self.seen[name] += 1
                self.wait_rows[name] = m.rows
            self.waiting[name] = now
