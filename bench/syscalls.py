#!/usr/bin/env python3
"""System calls of the real door under a pseudo-terminal, counted by strace.

Three scripted games of build/app/zephyrmandolin, each under `strace -c -f`
in a fresh system directory:

  quit      the game screen, then Q: the cost of starting and ending;
  pulls     the same with PULLS pulls (each followed by a redraw, whose end
            shows that the turn is over) before Q;
  idle      the same with IDLE_SECONDS without a key at the command prompt
            before Q.

The table shows each game's calls by kind, and what a pull and the idle
wait cost on top of the quit game (the difference, divided by the pulls).
The reels differ from game to game, so a pull's figure is an average over
the pulls, wins included.

Usage: bench/syscalls.py [--binary PATH] [--pulls N] [--idle-seconds S]
(defaults: build/app/zephyrmandolin, 10 pulls, 70 seconds)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from turn_cpu import Door, write_settings  # noqa: E402

# The kinds the table shows, with the calls strace names for each.
KINDS = [
    ("poll", ("poll", "ppoll")),
    ("read", ("read", "recvfrom")),
    ("write", ("write", "sendto", "writev")),
    ("open", ("openat", "open")),
    ("getdents", ("getdents64", "getdents")),
]


def parse_summary(path):
    """Calls by name from strace -c's table."""
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) < 5 or not fields[0].replace(".", "").isdigit():
                continue
            name = fields[-1]
            if name == "total":
                continue
            try:
                calls[name] = calls.get(name, 0) + int(fields[3])
            except ValueError:
                pass
    return calls


def play(binary, pulls, idle_seconds):
    system_dir = tempfile.mkdtemp(prefix="zm-syscalls-")
    summary = os.path.join(system_dir, "strace.txt")
    try:
        write_settings(system_dir)
        door = Door(binary, system_dir, 38400, under=("strace", "-f", "-c", "-o", summary))
        if door.wait_for_screen() is None:
            raise SystemExit("the door showed no game screen:\n" + door.picture())
        done = 0
        while done < pulls:
            door.send(b"PR")
            if door.wait_for_screen() is None:
                raise SystemExit("a pull did not come back to the game screen")
            done += 1
        if idle_seconds:
            time.sleep(idle_seconds)
        door.finish(to_the_end=True)
        return parse_summary(summary)
    finally:
        shutil.rmtree(system_dir, ignore_errors=True)


def by_kind(calls):
    row = {kind: sum(calls.get(name, 0) for name in names) for kind, names in KINDS}
    row["all"] = sum(calls.values())
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/app/zephyrmandolin")
    parser.add_argument("--pulls", type=int, default=10)
    parser.add_argument("--idle-seconds", type=int, default=70)
    args = parser.parse_args()
    if shutil.which("strace") is None:
        raise SystemExit("strace is missing (Debian's strace package)")

    quit_game = by_kind(play(args.binary, 0, 0))
    pulls_game = by_kind(play(args.binary, args.pulls, 0))
    idle_game = by_kind(play(args.binary, 0, args.idle_seconds))

    columns = [kind for kind, _ in KINDS] + ["all"]
    print(f"System calls of the door (strace -c -f), {args.pulls} pulls, {args.idle_seconds} s idle")
    print(f"{'game':<28}" + "".join(f"{c:>10}" for c in columns))
    rows = [
        ("quit at once", quit_game),
        (f"{args.pulls} pulls, then quit", pulls_game),
        (f"{args.idle_seconds} s idle, then quit", idle_game),
    ]
    for name, row in rows:
        print(f"{name:<28}" + "".join(f"{row[c]:>10}" for c in columns))
    per_pull = {c: (pulls_game[c] - quit_game[c]) / max(args.pulls, 1) for c in columns}
    idle = {c: idle_game[c] - quit_game[c] for c in columns}
    print(f"{'a pull and its redraw':<28}" + "".join(f"{per_pull[c]:>10.1f}" for c in columns))
    print(f"{'the idle wait':<28}" + "".join(f"{idle[c]:>10}" for c in columns))


if __name__ == "__main__":
    main()
