#!/usr/bin/env python3
"""Draws the shipped screen files (screens/*.ANS): code page 437 ANSI, each
ended by ^Z and a SAUCE record, every line at most 79 columns, 24 lines at
most, no line end after the last line (so nothing scrolls).

    python3 tools/make_screens.py [OUTPUT_DIR]     (default: screens/)
"""
import os
import sys

# PC text-mode colours, and their ANSI numbers.
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
CLEAR = "\x0c"  # ^L: the host clears the screen (when the caller allows it)

# Reel symbols in their reel colours: (text, colour, bold).
SYMBOL = {
    "COINS": ("COINS", BROWN, False), "CHERRY": ("CHERRY", RED, False),
    "BANANA": ("BANANA", BROWN, True), "ORANGE": ("ORANGE", RED, True),
    "LEMONS": ("LEMONS", BROWN, True), "PLUMS": ("PLUMS", MAGENTA, False),
    "BAR": ("BAR", GREY, False), "SKULLS": ("SKULLS", GREY, True),
    "CLOWNS": ("CLOWNS", CYAN, True), "DICE": ("DICE", BLACK, True),
}


class Canvas:
    """Lines first..last of an 80-column screen; cells of (char, fg, bold, bg)."""

    def __init__(self, first, last):
        self.first, self.last = first, last
        self.cells = {(c, l): (" ", GREY, False, BLACK)
                      for l in range(first, last + 1) for c in range(1, 81)}

    def put(self, col, line, text, fg=GREY, bold=False, bg=BLACK):
        for i, ch in enumerate(text):
            assert (col + i, line) in self.cells, (col + i, line, text)
            assert col + i <= 79, f"column 80 on line {line}: {text!r}"
            self.cells[(col + i, line)] = (ch, fg, bold, bg)

    def fill(self, col1, col2, line, ch=" ", fg=GREY, bold=False, bg=BLACK):
        self.put(col1, line, ch * (col2 - col1 + 1), fg, bold, bg)

    def box(self, col1, line1, col2, line2, fg, bold, bg, double=True):
        h, v, tl, tr, bl, br = ("═", "║", "╔", "╗", "╚", "╝") if double else ("─", "│", "┌", "┐", "└", "┘")
        self.put(col1, line1, tl + h * (col2 - col1 - 1) + tr, fg, bold, bg)
        for line in range(line1 + 1, line2):
            self.put(col1, line, v, fg, bold, bg)
            self.fill(col1 + 1, col2 - 1, line, " ", fg, bold, bg)
            self.put(col2, line, v, fg, bold, bg)
        self.put(col1, line2, bl + h * (col2 - col1 - 1) + br, fg, bold, bg)

    def encode(self):
        out = []
        for line in range(self.first, self.last + 1):
            row = [self.cells[(c, line)] for c in range(1, 81)]
            while row and row[-1] == (" ", GREY, False, BLACK):
                row.pop()
            current = None
            text = ""
            for ch, fg, bold, bg in row:
                attr = (fg, bold, bg)
                if attr != current:
                    text += "\x1b[0;" + ("1;" if bold else "") + f"3{ANSI[fg]};4{ANSI[bg]}m"
                    current = attr
                text += ch
            if current is not None:
                text += "\x1b[0m"
            out.append(text)
        return "\r\n".join(out)


def sauce(title):
    record = b"SAUCE00" + title.encode("cp437").ljust(35)[:35] + b"Zephyrmandolin".ljust(20)
    record += b"".ljust(20) + b"20261222" + (0).to_bytes(4, "little") + bytes([1, 1])
    record += (80).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(4) + bytes([0, 0])
    record += b"IBM VGA".ljust(22, b"\0")
    assert len(record) == 128
    return b"\x1a" + record


def write(directory, name, text, title):
    data = text.encode("cp437")
    for line in text.split("\r\n"):
        assert "\n" not in line
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data + sauce(title))


def symbol(canvas, col, line, name, bg=BLACK):
    text, fg, bold = SYMBOL[name]
    canvas.put(col, line, text, fg, bold, bg)


# ---- SLOT_SCR: the slot machine under the game's frame (lines 4 to 23) ------------------
#
# Left free for the game: the reel cells (30-35, 40-45, 50-55 on line 5), the
# status fields (columns 4-6 on lines 7, 10, 13, 16, 19) and the message line
# (line 16, columns 22-63). They are black, as the game draws them.

def slot_screen():
    c = Canvas(4, 23)
    CAB = RED  # cabinet

    # Meter panel.
    c.box(1, 4, 17, 21, CYAN, True, BLUE)
    c.put(3, 5, "\xb7 METERS \xb7", BROWN, True, BLUE)
    meters = [(7, "Time left", "min"), (10, "Affordable", "pulls"), (13, "Stake", "min"),
              (16, "Turns left", "at start"), (19, "Pull number", "")]
    for line, label, unit in meters:
        c.put(3, line - 1, label, GREY, True, BLUE)
        c.fill(3, 7, line, " ")  # the field's window, black as the game writes it
        c.put(9, line, unit, GREY, False, BLUE)

    # Cabinet.
    for line in range(4, 23):
        c.fill(20, 64, line, " ", BROWN, True, CAB)
    for line in range(4, 23):
        c.put(20, line, "█", BROWN, False, CAB)
        c.put(64, line, "█", BROWN, False, CAB)

    # Reel window: a chrome frame round the three cells.
    c.fill(27, 58, 4, "▄", GREY, True, CAB)
    c.put(27, 5, "█", GREY, True, CAB)
    c.fill(28, 57, 5, " ")
    for col in (37, 47):
        c.put(col, 5, "▐▌", GREY, False, BLACK)
    c.put(58, 5, "█", GREY, True, CAB)
    c.fill(27, 58, 6, "▀", GREY, True, CAB)
    c.put(22, 5, "»", BROWN, True, CAB)
    c.put(62, 5, "«", BROWN, True, CAB)

    # Marquee and lights.
    lights = "∙ ■ " * 10
    c.put(23, 8, lights[:39], BROWN, True, CAB)
    c.put(25, 10, "TRIPLE", GREY, True, CAB)
    symbol(c, 32, 10, "BAR", CAB)
    c.put(35, 10, " pays ", GREY, True, CAB)
    c.put(41, 10, "200", BROWN, True, CAB)
    c.put(44, 10, " x the stake", GREY, True, CAB)
    c.put(24, 12, "BAR on reel 3 is wild", GREY, False, CAB)
    c.put(46, 12, "\xb7", BROWN, True, CAB)
    c.put(48, 12, "beware", GREY, False, CAB)
    symbol(c, 55, 12, "SKULLS", CAB)
    c.put(23, 13, ("■ ∙ " * 10)[:39], BROWN, True, CAB)

    # Message window.
    c.fill(20, 64, 15, "▄", GREY, True, CAB)
    c.put(20, 16, "█", GREY, True, CAB)
    c.fill(21, 63, 16, " ")
    c.put(64, 16, "█", GREY, True, CAB)
    c.fill(20, 64, 17, "▀", GREY, True, CAB)

    # Keys.
    keys = [(19, [("Enter", "Pull"), ("T", "Deposit"), ("L", "Prices")]),
            (20, [("H", "Help"), ("R", "Redraw"), ("Q", "Quit")])]
    for line, items in keys:
        col = 24
        for key, what in items:
            c.put(col, line, "[", BROWN, True, CAB)
            c.put(col + 1, line, key, GREY, True, CAB)
            c.put(col + 1 + len(key), line, "]", BROWN, True, CAB)
            c.put(col + 2 + len(key), line, " " + what, BROWN, True, CAB)
            col += 13
    c.fill(20, 64, 22, "▀", BROWN, False, BLACK)
    c.put(22, 23, "▀▀▀▀", GREY, False, BLACK)
    c.put(59, 23, "▀▀▀▀", GREY, False, BLACK)

    # Handle.
    c.put(66, 4, "▄██▄", RED, True, BLACK)
    c.put(66, 5, "▀██▀", RED, True, BLACK)
    for line in range(6, 12):
        c.put(67, line, "▐▌", GREY, True, BLACK)
    c.put(65, 12, "▄▄█▌", GREY, True, BLACK)
    c.put(66, 14, "PULL", BROWN, True, BLACK)
    c.put(67, 15, "ME", BROWN, True, BLACK)
    return c.encode()


# ---- Full screens: a frame of 79 columns and up to 23 lines --------------------------------
# No pause code: the game waits for the caller's Enter under the screen.

def framed(title, body_lines):
    """body_lines: list of lists of (text, fg, bold) pieces."""
    c = Canvas(1, 24)
    height = len(body_lines) + 4
    assert height <= 23, title
    c.box(1, 1, 79, height, BLUE, True, BLACK)
    c.put(3, 2, "H", BROWN, True)
    c.put(4, 2, "z", GREY)
    c.put(5, 2, "W", BLUE, True)
    c.put(7, 2, "Zephyrmandolin", GREEN, True)
    c.put(22, 2, "\xb7 " + title, GREY, True)
    c.put(1, 3, "╠" + "═" * 77 + "╣", BLUE, True)
    for i, pieces in enumerate(body_lines):
        col = 3
        for text, fg, bold in pieces:
            c.put(col, 4 + i, text, fg, bold)
            col += len(text)
    text = CLEAR + c.encode()
    # Drop the empty lines below the frame.
    lines = text.split("\r\n")[:height]
    return "\r\n".join(lines)


def prices_screen():
    W, Y, G = (GREY, True), (BROWN, True), (GREY, False)
    rows = [
        [("First reel", *Y), (" " * 10, *G), ("Two alike (reels 1, 2)", *Y), (" " * 6, *G),
         ("Three alike (all reels)", *Y)],
        [("─" * 73, BLUE, False)],
    ]
    table = [("BAR", 40, 200), ("DICE", 20, 100), ("CLOWNS", 16, 80), ("COINS", 8, 40),
             ("PLUMS", 8, 40), ("ORANGE", 6, 30), ("BANANA", 4, 20), ("LEMONS", 4, 20),
             ("CHERRY", 3, 15)]
    for name, pair, triple in table:
        text, fg, bold = SYMBOL[name]
        rows.append([(" " + text.ljust(19), fg, bold), (f"{pair:>6} x stake", *W), (" " * 16, *G),
                     (f"{triple:>6} x stake", *W)])
    text, fg, bold = SYMBOL["SKULLS"]
    rows.append([(" " + text.ljust(19), fg, bold), ("no pay", *G), (" " * 24, *G),
                 ("you lose all your time!", RED, True)])
    rows.append([("─" * 73, BLUE, False)])
    rows.append([("A ", *G), ("CHERRY", RED, False), (" on the first reel alone gives the stake back.", *G)])
    rows.append([("BAR", GREY, False), (" on the third reel is wild: it makes any pair of the first two", *G)])
    rows.append([("reels three alike.  ", *G), ("SKULLS SKULLS", GREY, True), (" with ", *G),
                 ("SKULLS", GREY, True), (" or ", *G), ("BAR", GREY, False),
                 (" takes all your time", *G)])
    rows.append([("and ends your call.  Winnings are minutes added to your time.", *G)])
    return framed("Prices", rows)


def help_screen():
    W, Y, G, C = (GREY, True), (BROWN, True), (GREY, False), (CYAN, True)
    keys = [("Enter, P", "pull the handle: one pull costs the stake"),
            ("T", "deposit your winnings: T, then Enter for the offer"),
            ("L", "the prices: what each symbol pays"),
            ("H", "this help"),
            ("R", "draw the machine again"),
            ("Q, Esc", "leave the game")]
    rows = [[("Keys", *Y)]]
    for key, what in keys:
        rows.append([("  [", BLUE, True), (key, *W), ("]", BLUE, True), (" " * (10 - len(key)), *G), (what, *G)])
    rows += [
        [("", *G)],
        [("How it plays", *Y)],
        [("  You bet minutes of your time online.  Each pull spins three reels;", *G)],
        [("  two alike on the first two reels pay a fifth of the table, three alike", *G)],
        [("  pay the full table.  See ", *G), ("[L]", *C), (" for the prices.", *G)],
        [("", *G)],
        [("The game ends when", *Y)],
        [("  you leave, your time runs short (twice the stake or less), you have", *G)],
        [("  used your pulls for today, or your winnings break the bank.  Winnings", *G)],
        [("  you deposit with ", *G), ("[T]", *C), (" are kept for you.", *G)],
    ]
    return framed("Help", rows)


def topscore_screen():
    c = Canvas(1, 24)

    def centred(line, text, fg, bold=False):
        c.put(41 - (len(text) + 1) // 2, line, text, fg, bold)

    c.box(8, 3, 72, 17, BROWN, True, BLACK)
    lights = "■ ∙ " * 16
    c.put(10, 4, lights[:61], RED, True)
    c.put(10, 16, lights[2:63], RED, True)
    centred(6, "$$$   YOU BROKE THE BANK !   $$$", BROWN, True)
    centred(8, "The machine has paid out all it may to you today.", GREY, True)
    centred(9, "Deposited minutes are in your bank, the rest on your time.", GREY)
    centred(11, "Come back tomorrow for another go at the reels.", GREEN, True)
    for col in (33, 39, 45):
        symbol(c, col, 13, "BAR")
    c.put(37, 13, "\xb7", BROWN, True)
    c.put(43, 13, "\xb7", BROWN, True)
    c.put(24, 20, "Press ", GREY)
    c.put(30, 20, "[X]", CYAN, True)
    c.put(33, 20, " or ", GREY)
    c.put(37, 20, "[Q]", CYAN, True)
    c.put(40, 20, " to see the top scores", GREY)
    text = c.encode()
    lines = text.split("\r\n")[:20]
    return CLEAR + "\r\n".join(lines)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "screens")
    os.makedirs(directory, exist_ok=True)
    write(directory, "SLOT_SCR.ANS", slot_screen(), "Zephyrmandolin slot machine")
    write(directory, "SLOT_PRC.ANS", prices_screen(), "Zephyrmandolin prices")
    write(directory, "SLOT_HLP.ANS", help_screen(), "Zephyrmandolin help")
    write(directory, "TOPSCORE.ANS", topscore_screen(), "Zephyrmandolin bank broken")


if __name__ == "__main__":
    main()
