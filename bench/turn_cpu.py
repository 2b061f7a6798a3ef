#!/usr/bin/env python3
"""CPU cost of the real door under a pseudo-terminal.

Two measurements of build/app/zephyrmandolin, each in a fresh system
directory:

  pulls     plays PULLS pulls and reports the process's CPU time per pull and
            the ratio of CPU to wall time over the pulls (the turn's waits
            must be sleeps, not spins);
  start-up  time from the start of the process to the first full game screen
            with a play log of STARTUP_LINES lines, CPU and wall.

CPU time is the kernel's run time of every thread of the process
(/proc/PID/task/*/schedstat, nanoseconds). The end of a pull is seen by
typing R (redraw) behind the pull key: the redraw is drawn only once the
turn is over and the door waits at the command prompt again, and its last
field marks the moment. The cost of a redraw alone is measured too and taken
off the pull's figure.

Usage: bench/turn_cpu.py [--binary PATH] [--pulls N] [--baud N]
                         [--startup-lines N] [--runs N]
"""

import argparse
import datetime
import glob
import os
import pty
import random
import re
import select
import shutil
import signal
import statistics
import sys
import tempfile
import time

CALLER = "BENCH CALLER"
# The game screen's last field: turns left today, three wide at (4, 16). Only
# the whole screen writes it; the message line on line 16 starts at column 22.
SCREEN_DONE = re.compile(rb"\x1b\[16;4H(?:\x1b\[[0-9;]*m)*[ 0-9-]{3}")
FORFEIT = b"loose your life"
SETTINGS = "CREDITS=1\r\nMAXTURN=999\r\nMAXWINS=999\r\nANIMSPD=50\r\n"


def cpu_ns(pid):
    """Run time of all threads of pid so far, in nanoseconds."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


class Door:
    """The door on a pseudo-terminal, with everything it wrote so far."""

    def __init__(self, binary, system_dir, baud, minutes=999):
        argv = [binary, "--system-dir", system_dir, "--user", CALLER, "--minutes", str(minutes),
                "--node", "1", "--baud", str(baud), "--charset", "cp437"]
        self.start = time.monotonic()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execv(binary, argv)
            finally:
                os._exit(127)
        self.out = bytearray()
        self.scanned = 0  # self.out up to here holds no unseen screen
        self.closed = False

    def _read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return False
        self.out += data
        return True

    def wait_for_screen(self, timeout=30.0):
        """Waits for the next full game screen. Returns its arrival time, or
        None when the game forfeited, ended or timed out instead."""
        deadline = time.monotonic() + timeout
        while True:
            match = SCREEN_DONE.search(self.out, self.scanned)
            if match:
                self.scanned = match.end()
                return time.monotonic()
            if FORFEIT in self.out[-4096:] or self.closed:
                return None
            if time.monotonic() > deadline:
                return None
            self._read(min(0.5, max(0.0, deadline - time.monotonic())))

    def send(self, keys):
        os.write(self.fd, keys)

    def finish(self):
        """Ends the game (or the forfeit) and reaps the process."""
        for keys in (b"Q", b"\r\r\r\r\r\r"):
            if self.closed:
                break
            try:
                self.send(keys)
            except OSError:
                break
            end = time.monotonic() + 1.0
            while time.monotonic() < end and self._read(0.1):
                pass
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def write_settings(system_dir):
    with open(os.path.join(system_dir, "HZWSLOTS.INI"), "w", newline="") as f:
        f.write(SETTINGS)


def write_log(path, lines, today, today_share=0.03, per_day=300, seed=1):
    """A play log like a busy board's: many callers over many days, oldest
    first, the last few percent of the lines dated today, among them two
    games of the benchmark's caller."""
    rnd = random.Random(seed)
    firsts = ["ALAN", "BETTY", "CARL", "DORIS", "EDDIE", "FRANK", "GRETA", "HANK", "IRMA", "JAKE"]
    lasts = ["BROWN", "CASTELLANO", "DUVALL", "EVANS", "GOMEZ", "LEE", "NGUYEN", "O'BRIEN", "ROSSI",
             "VAN DER BERG"]
    pool = [f"{a} {b}" for a in firsts for b in lasts] + ["DARKSTAR", "THE SYSOP", "X", "MODEM MAN"]
    today_lines = int(lines * today_share)
    old = lines - today_lines
    days_back = (old + per_day - 1) // per_day
    own = {old + today_lines // 3, old + 2 * today_lines // 3}
    with open(path, "wb") as f:
        chunk = []
        for i in range(lines):
            day = today - datetime.timedelta(days=days_back - i // per_day) if i < old else today
            turns = rnd.randint(1, 60)
            luck = rnd.randrange(100)
            won = 0 if luck < 55 else rnd.randint(1, 60) if luck < 97 else rnd.randint(1, 999)
            name = rnd.choice(pool)
            if i in own:
                name, turns, won = CALLER, 5, 3
            chunk.append(f"{day.day:02d}/{day.month:02d}/{day.year % 100:02d} {turns:03d} {won:03d} "
                         f"{name}\r\n".encode("cp437"))
            if len(chunk) >= 4096:
                f.write(b"".join(chunk))
                chunk.clear()
        f.write(b"".join(chunk))


def measure_pulls(binary, pulls, baud):
    """CPU and wall time of pulls pulls (each followed by a redraw) and of as
    many redraws alone."""
    pull_cpu = pull_wall = 0.0
    done = forfeits = 0
    while done < pulls:
        system_dir = tempfile.mkdtemp(prefix="zm-turns-")
        try:
            write_settings(system_dir)
            door = Door(binary, system_dir, baud)
            try:
                if door.wait_for_screen() is None:
                    raise SystemExit("the door showed no game screen:\n" + door.out[-2000:].decode("cp437"))
                while done < pulls:
                    before_cpu = cpu_ns(door.pid)
                    sent = time.monotonic()
                    door.send(b"PR")
                    arrived = door.wait_for_screen()
                    if arrived is None:
                        forfeits += 1  # the skulls took the time; go on in a new game
                        break
                    pull_cpu += (cpu_ns(door.pid) - before_cpu) / 1e9
                    pull_wall += arrived - sent
                    done += 1
                redraw_cpu = redraw_wall = 0.0
                redraws = 0
                if done >= pulls:
                    for _ in range(pulls):
                        before_cpu = cpu_ns(door.pid)
                        sent = time.monotonic()
                        door.send(b"R")
                        arrived = door.wait_for_screen()
                        if arrived is None:
                            break
                        redraw_cpu += (cpu_ns(door.pid) - before_cpu) / 1e9
                        redraw_wall += arrived - sent
                        redraws += 1
            finally:
                door.finish()
        finally:
            shutil.rmtree(system_dir, ignore_errors=True)
    return {
        "pulls": done, "forfeits": forfeits, "cpu": pull_cpu, "wall": pull_wall,
        "redraws": redraws, "redraw_cpu": redraw_cpu, "redraw_wall": redraw_wall,
    }


def measure_start_up(binary, lines, runs, baud):
    """CPU and wall time from the start of the process to the first full game
    screen, median of runs, with a log of lines lines."""
    system_dir = tempfile.mkdtemp(prefix="zm-start-")
    try:
        write_settings(system_dir)
        # Even an empty log must exist: a missing one costs a 2-second pause.
        write_log(os.path.join(system_dir, "HZWSLOTS.LOG"), lines, datetime.date.today())
        cpus, walls = [], []
        for _ in range(runs + 1):
            door = Door(binary, system_dir, baud)
            try:
                arrived = door.wait_for_screen()
                cpu = cpu_ns(door.pid) / 1e9
                if arrived is None:
                    raise SystemExit("the door showed no game screen:\n" + door.out[-2000:].decode("cp437"))
            finally:
                door.finish()
            cpus.append(cpu)
            walls.append(arrived - door.start)
        # The first run warms the page cache and is not counted.
        return statistics.median(cpus[1:]), statistics.median(walls[1:])
    finally:
        shutil.rmtree(system_dir, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "app", "zephyrmandolin"))
    parser.add_argument("--pulls", type=int, default=50)
    parser.add_argument("--baud", type=int, default=0, help="0 is a local login: ANIMSPD x 4 after each reel")
    parser.add_argument("--startup-lines", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5, help="start-ups measured (median)")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"no door binary at {binary}: build it first")
    if not glob.glob(f"/proc/{os.getpid()}/task/*/schedstat"):
        raise SystemExit("this kernel does not give /proc/PID/task/*/schedstat")

    p = measure_pulls(binary, args.pulls, args.baud)
    per_pull = p["cpu"] / p["pulls"]
    redraw = p["redraw_cpu"] / p["redraws"] if p["redraws"] else 0.0
    ratio = p["cpu"] / p["wall"]
    print(f"Pulls through the real door under a pty ({SETTINGS.strip().replace(chr(13) + chr(10), ', ')}, "
          f"--baud {args.baud}):")
    print(f"  {p['pulls']} pulls, {p['wall'] / p['pulls'] * 1e3:.0f} ms wall each"
          + (f" ({p['forfeits']} game(s) lost to the skulls and restarted)" if p["forfeits"] else ""))
    print(f"  CPU per pull: {per_pull * 1e3:.3f} ms with the redraw that marks its end; "
          f"a redraw alone {redraw * 1e3:.3f} ms; the pull itself {max(0.0, per_pull - redraw) * 1e3:.3f} ms")
    print(f"  CPU / wall over the pulls: {ratio * 100:.3f}% (under 1%: {'met' if ratio < 0.01 else 'MISSED'})")

    cpu, wall = measure_start_up(binary, args.startup_lines, args.runs, args.baud)
    empty_cpu, empty_wall = measure_start_up(binary, 0, args.runs, args.baud)
    print(f"Start-up to the first full game screen (median of {args.runs}):")
    print(f"  {args.startup_lines:,}-line log: {cpu * 1e3:.2f} ms CPU, {wall * 1e3:.2f} ms wall "
          f"(under 50 ms of CPU: {'met' if cpu < 0.05 else 'MISSED'})")
    print(f"  empty log:         {empty_cpu * 1e3:.2f} ms CPU, {empty_wall * 1e3:.2f} ms wall")
    return 0


if __name__ == "__main__":
    sys.exit(main())
