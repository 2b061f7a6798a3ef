#!/usr/bin/env python3
"""Load of the door as a socket service: many telnet callers at once.

The door runs as a service runs it: systemd-socket-activate --inetd listens
on a loopback port and starts one door per connection with the connection
as standard input and output (through zm_bench_service_door, which names
the caller by his TCP port, takes the lowest free node and reports the
door's rusage from wait4). CALLERS telnet clients connect at once from a
few driver processes, each client on a port of its own; every one pulls
(Enter at the command prompt) once every INTERVAL seconds for SECONDS
seconds and then quits with Q and pages through the log viewer. A share of
the callers (HANGUP_SHARE) hang up again and again: every few seconds they
close the connection, at the command prompt or once a pull has taken its
stake, and call again a moment later. A game the reels end on their own
(the skulls) is called again too.

Measured:
  latency   from a pull's key leaving the client to the first byte of the
            answer arriving (median, p99, max over every pull);
  CPU       of every door process (user + system, from wait4): per caller
            as a share of one core over the run, per game, per pull; and the
            whole service (systemd-socket-activate, the launchers and the
            doors, from its own wait4 once it is stopped);
  memory    the peak resident set of each door process.

Checked afterwards, line by line:
  HZWSLOTS.LOG  every line whole (DD/MM/YY TTT WWW NAME CR LF) and of a
                caller of the run, and each game that pulled exactly one
                line with the pulls its screen acknowledged; a game without
                a pull none;
  SYSTEM.LOG    every line whole (YYYY-MM-DD HH:MM:SS node N  text LF), and
                on each node, in file order, each game's lines in the order
                the games were played: one result line, one caller-gone
                line after a hang-up, one skull line for each skull;
  the doors     one launcher report per connection, exit status 0.

Usage: bench/service_load.py [--door PATH] [--launcher PATH] [--callers N]
           [--seconds S] [--interval S] [--hangup-share F] [--workers N]
           [--port N] [--keep]
SECONDS defaults to $BENCH_SECONDS, else 60.
"""

import argparse
import collections
import datetime
import multiprocessing
import os
import random
import re
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SETTINGS = "CREDITS = 1\r\nMAXTURN = 999\r\nMAXWINS = 999\r\nANIMSPD = 1\r\n"
START_MINUTES = 999

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caller_screen import ENTER_WAITS, GAME_OVER, QUIET, CallerScreen, MarkCounter  # noqa: E402

# What the client reads on the caller's screen (bench/caller_screen.py: the
# same marks as the stress run's), as the door's lean bytes draw it.
SCREEN_DRAWN = "screen drawn"
PULL_STARTED = "pull started"
PULL_PROMPT = "pull prompt"

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, NAWS = 0, 1, 3, 31
# What the client agrees to: the door echoes, no go-ahead, 8-bit both ways,
# and the window size; everything else is refused.
THEIR_OPTIONS = {BINARY, ECHO, SGA}
OUR_OPTIONS = {BINARY, NAWS}
NAWS_80x25 = bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE])

STALL = 20.0  # no byte for this long from a door that owes an answer: the connection is given up


class Telnet:
    """The minimal client side: answers each option once, strips commands."""

    def __init__(self):
        self.state = 0  # 0 data, 1 after IAC, 2 option verb, 3 subnegotiation, 4 IAC in it
        self.verb = 0
        self.answered = set()

    def feed(self, data):
        """Returns (the screen's bytes, bytes to send back)."""
        if self.state == 0 and IAC not in data:
            return data, b""
        out, reply = bytearray(), bytearray()
        for b in data:
            if self.state == 0:
                if b == IAC:
                    self.state = 1
                else:
                    out.append(b)
            elif self.state == 1:
                if b == IAC:
                    out.append(b)
                    self.state = 0
                elif b in (WILL, WONT, DO, DONT):
                    self.verb, self.state = b, 2
                elif b == SB:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self.state = 0
                key = (self.verb, b)
                if key in self.answered:
                    continue
                self.answered.add(key)
                if self.verb == WILL:
                    reply += bytes([IAC, DO if b in THEIR_OPTIONS else DONT, b])
                elif self.verb == DO:
                    reply += bytes([IAC, WILL if b in OUR_OPTIONS else WONT, b])
                    if b == NAWS:
                        reply += NAWS_80x25
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            else:
                self.state = 0 if b == SE else 3
        return bytes(out), bytes(reply)


class Call:
    """One connection: one game of one caller."""

    def __init__(self, caller, number, port, hangs_up):
        self.caller = caller
        self.number = number     # of the caller's calls, from 0
        self.port = port
        self.hangs_up = hangs_up  # this call ends by hanging up
        self.sock = None
        self.telnet = Telnet()
        self.screen = CallerScreen(80, 25, "cp437")
        self.marks = MarkCounter()
        self.seen = self.marks.seen
        self.enters_sent = 0
        self.phase = "starting"  # starting, prompt, pulling, spin-then-close, quitting, by-itself, closed
        self.next_at = 0.0
        self.sent_at = None      # the pull key's time, until its first byte
        self.base_started = self.base_prompts = 0
        self.last_byte = 0.0
        self.latencies = []
        self.ending = None       # quit, hung up, by itself
        self.cut = None          # where a hang-up came: prompt or spin
        self.trouble = ""
        self.last_words = b""
        self.connected = self.closed = 0.0

    def take(self, data):
        shown, reply = self.telnet.feed(data)
        if reply:
            self.send(reply)
        if not shown:
            return
        for m in self.screen.feed(shown):
            self.marks.look(m)
        self.last_words = (self.last_words + shown)[-200:]

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def enters_wanted(self):
        return sum(self.seen[m] for m in ENTER_WAITS)

    def game_over(self):
        return any(self.seen[m] for m in GAME_OVER)

    def pulls(self):
        return self.seen[PULL_STARTED]


def drive(worker, callers, port, seconds, interval, hangup_share, seed, local_ports):
    """One driver process: its callers until the end of the run. Returns
    the calls and the driver's own CPU seconds."""
    rnd = random.Random(seed * 1000 + worker)
    start = time.monotonic()
    end = start + seconds
    calls = []
    live = {}
    next_port = iter(local_ports)
    counts = collections.Counter()
    poller = select.epoll()

    def connect(caller, now):
        hangs_up = caller_hangs_up[caller] and now < end - 5
        call = Call(caller, counts[caller], 0, hangs_up)
        counts[caller] += 1
        while True:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                s.bind(("127.0.0.1", next(next_port)))
                break
            except OSError:
                s.close()
        try:
            s.connect(("127.0.0.1", port))
        except OSError as e:
            call.trouble = f"connect: {e}"
            s.close()
            calls.append(call)
            return
        s.setblocking(False)
        call.sock, call.port = s, s.getsockname()[1]
        call.connected = call.last_byte = time.monotonic()
        if hangs_up:
            call.hang_up_at = call.connected + rnd.uniform(2.0, 8.0)
        calls.append(call)
        live[s.fileno()] = call
        poller.register(s.fileno(), select.EPOLLIN)

    def close(call, now):
        poller.unregister(call.sock.fileno())
        del live[call.sock.fileno()]
        call.sock.close()
        call.closed = now
        call.phase = "closed"
        if call.ending in ("hung up", "by itself") and now < end - 3:
            redial.append((now + rnd.uniform(0.2, 1.0), call.caller))

    def pull(call, now, phase):
        call.base_started = call.seen[PULL_STARTED]
        call.base_prompts = call.seen[PULL_PROMPT]
        call.phase = phase
        call.sent_at = now
        call.send(b"\r")

    caller_hangs_up = {c: rnd.random() < hangup_share for c in callers}
    redial = []
    for caller in callers:
        connect(caller, time.monotonic())
    while live or redial:
        now = time.monotonic()
        for item in [r for r in redial if r[0] <= now]:
            redial.remove(item)
            connect(item[1], now)
        for fd, _ in poller.poll(0.005):
            call = live[fd]
            try:
                data = call.sock.recv(65536)
            except OSError:
                data = b""
            got = time.monotonic()
            if data:
                call.last_byte = got
                if call.sent_at is not None:
                    call.latencies.append(got - call.sent_at)
                    call.sent_at = None
                call.take(data)
            elif call.phase != "closed":
                if call.ending is None:
                    call.trouble = "the door hung up: " + repr(call.last_words[-80:])
                close(call, got)
        now = time.monotonic()
        for call in list(live.values()):
            if call.phase == "starting":
                if call.seen[SCREEN_DRAWN]:
                    call.phase = "prompt"
                    call.next_at = now + rnd.uniform(0, interval)  # the callers' pulls spread out
            elif call.phase == "pulling":
                if call.seen[PULL_STARTED] > call.base_started and (
                        call.seen[PULL_PROMPT] >= call.base_prompts + 1 or call.marks.turn_paid()):
                    call.phase = "prompt"
            elif call.phase == "spin-then-close":
                if call.seen[PULL_STARTED] > call.base_started:
                    call.ending, call.cut = "hung up", "spin"
                    close(call, now)
                    continue
            if call.phase not in ("quitting", "by-itself") and call.game_over():
                call.phase, call.ending = "by-itself", "by itself"
            if call.phase == "prompt" and now >= call.next_at:
                if now >= end:
                    call.phase, call.ending = "quitting", "quit"
                    call.send(b"Q")
                elif call.hangs_up and now >= call.hang_up_at and call.pulls() > 0:
                    if rnd.random() < 0.5:
                        call.ending, call.cut = "hung up", "prompt"
                        close(call, now)
                        continue
                    pull(call, now, "spin-then-close")
                else:
                    # A steady pace: the next pull an interval after this one.
                    call.next_at = max(now, call.next_at + interval)
                    pull(call, now, "pulling")
            if now - call.last_byte >= QUIET:
                call.marks.look_for_waits(call.screen.now())
            if call.phase != "closed" and call.enters_wanted() > call.enters_sent:
                call.enters_sent += 1
                call.send(b"\r")
            owes = call.phase in ("starting", "pulling", "spin-then-close", "quitting", "by-itself")
            if owes and now - call.last_byte > STALL:
                call.trouble = f"stalled {call.phase}: " + repr(call.last_words[-80:])
                call.ending = call.ending or "stalled"
                close(call, now)
    own = resource.getrusage(resource.RUSAGE_SELF)
    for call in calls:
        call.sock = call.telnet = call.screen = call.marks = None
    return calls, own.ru_utime + own.ru_stime


def drive_star(args):
    return drive(*args)


def percentile(sorted_values, p):
    """Nearest rank."""
    rank = max(1, -(-len(sorted_values) * p // 1))
    return sorted_values[min(len(sorted_values), int(rank)) - 1]


def play_log_date(day):
    return f"{day.day:02d}/{day.month:02d}/{day.year % 100:02d}"


class Report:
    def __init__(self):
        self.failures = 0

    def fail(self, what):
        self.failures += 1
        if self.failures <= 20:
            print(f"  FAIL {what}")


def shown(line):
    return repr(line[:100])


def check_play_log(path, calls, days, report):
    """Each game that pulled: exactly its one line; nothing else."""
    data = open(path, "rb").read()
    lines = data.split(b"\n")
    torn = 0
    if lines[-1]:
        torn += 1
        report.fail(f"HZWSLOTS.LOG ends in a line without CR LF: {shown(lines[-1])}")
    pattern = re.compile(rb"(\d\d/\d\d/\d\d) (\d{3,}) (\d{3,}) (.+)\r")
    found = collections.defaultdict(list)
    dates = {play_log_date(d).encode() for d in days}
    for line in lines[:-1]:
        m = pattern.fullmatch(line)
        if not m or m[1] not in dates or not m[4].startswith(b"Load Caller "):
            torn += 1
            report.fail(f"HZWSLOTS.LOG line torn, interleaved or foreign: {shown(line)}")
            continue
        found[m[4].decode()].append(int(m[2]))
    lost = doubled = wrong = 0
    names = set()
    for call in calls:
        name = f"Load Caller {call.port}"
        names.add(name)
        have = found.get(name, [])
        want = [call.pulls()] if call.pulls() else []
        if have == want:
            continue
        if len(have) < len(want):
            lost += 1
        elif len(have) > len(want):
            doubled += 1
        else:
            wrong += 1
        report.fail(f"{name} ({call.ending}, {call.pulls()} pulls): play-log turns {have or 'none'}")
    foreign = sum(len(v) for k, v in found.items() if k not in names)
    if foreign:
        report.fail(f"HZWSLOTS.LOG: {foreign} lines of callers that never called")
    want_lines = sum(1 for c in calls if c.pulls())
    print(f"HZWSLOTS.LOG: {len(lines) - 1} lines for {want_lines} games that pulled; "
          f"{lost} lost, {torn} torn, {doubled} doubled, {wrong} with other turns, {foreign} foreign")


RESULT = re.compile(r"HZW SLOT : (\d{3} Minutes Won |\d{3} Minutes Lost|User Broke even  |Shown The PlayersLog / HighScore\.)")


def line_kind(text):
    if RESULT.fullmatch(text):
        return "result"
    if text.startswith("Door : caller gone"):
        return "gone"
    if re.fullmatch(r"HzW SLOT : Load Caller \d+ Has been Skulled !!!", text):
        return "skull"
    # A caller who hangs up as his pull forfeits the call leaves no line to shut down.
    if re.fullmatch(r"Door : Load Caller \d+ forfeited the call(: the connection is shut down|, but the board "
                    r"could not be asked to drop it \(no board to ask\); the door ends)", text):
        return "forfeit"
    return None


def expected_lines(call):
    """The system-log lines a game may leave, as counts of kinds: a game
    writes its result, or after the skulls the skull line and the forfeit
    (the door shuts the connection down itself); a caller who hung up adds
    his caller-gone line. A hang-up in a spin did not see how the spin
    ended: the skulls may have come."""
    skulled = collections.Counter(skull=1, forfeit=1)
    if call.ending == "by itself" and call.seen["skulled"]:
        return [skulled]
    if call.ending != "hung up":
        return [collections.Counter(result=1)]
    normal = collections.Counter(result=1, gone=1)
    return [normal, skulled, skulled + collections.Counter(gone=1)] if call.cut == "spin" else [normal]


def check_system_log(path, calls, report):
    """On each node, the games' lines in the order they were played."""
    data = open(path, "rb").read()
    lines = data.split(b"\n")
    torn = 0
    if lines[-1]:
        torn += 1
        report.fail(f"SYSTEM.LOG ends in a line without LF: {shown(lines[-1])}")
    stamp = re.compile(rb"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) node (\d+)  (.*)")
    by_node = collections.defaultdict(list)
    for line in lines[:-1]:
        m = stamp.fullmatch(line)
        kind = line_kind(m[3].decode("latin-1")) if m and b"\r" not in line and not stamp.search(m[3]) else None
        if kind is None:
            torn += 1
            report.fail(f"SYSTEM.LOG line torn, interleaved or foreign: {shown(line)}")
            continue
        by_node[int(m[2])].append(kind)
    games = collections.defaultdict(list)
    for call in calls:
        if call.node:
            games[call.node].append(call)
    lost = extra = 0
    for node in sorted(set(games) | set(by_node)):
        have = by_node.get(node, [])
        at = 0
        for call in sorted(games.get(node, []), key=lambda c: c.started_ns):
            wants = expected_lines(call)
            want = next((w for w in wants if collections.Counter(have[at:at + sum(w.values())]) == w), None)
            if want is None:
                want = wants[0]
                got = collections.Counter(have[at:at + sum(want.values())])
                lost += sum((want - got).values())
                extra += sum((got - want).values())
                report.fail(f"SYSTEM.LOG node {node}, Load Caller {call.port} ({call.ending}): lines {dict(got)}, "
                            f"expected {' or '.join(str(dict(w)) for w in wants)}")
            at += sum(want.values())
        if at < len(have):
            extra += len(have) - at
            report.fail(f"SYSTEM.LOG node {node}: {len(have) - at} lines beyond its games'")
    print(f"SYSTEM.LOG: {len(lines) - 1} lines on {len(by_node)} nodes; {lost} lost, {torn} torn, "
          f"{extra} doubled or out of place")


def wait_listening(port, child, timeout=10.0):
    """Until the port listens, seen in /proc/net/tcp: a connection to try it
    would start a door of its own."""
    wanted = f"0100007F:{port:04X}"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if child.poll() is not None:
            raise SystemExit(f"systemd-socket-activate exited with status {child.returncode}")
        with open("/proc/net/tcp") as f:
            if any(fields[1] == wanted and fields[3] == "0A" for fields in (line.split() for line in f)):
                return
        time.sleep(0.05)
    raise SystemExit(f"nothing listens on 127.0.0.1:{port}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "build-bench")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--door", default=os.path.join(build, "app", "zephyrmandolin"))
    parser.add_argument("--launcher", default=os.path.join(build, "bench", "zm_bench_service_door"))
    parser.add_argument("--callers", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("BENCH_SECONDS") or 60))
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between a caller's pulls")
    parser.add_argument("--hangup-share", type=float, default=0.25, help="share of callers who hang up and call again")
    parser.add_argument("--workers", type=int, default=8, help="driver processes")
    parser.add_argument("--port", type=int, default=0, help="the service's port (default: a free one)")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--keep", action="store_true", help="keep the system directory")
    args = parser.parse_args()
    door, launcher = os.path.abspath(args.door), os.path.abspath(args.launcher)
    for path in (door, launcher):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"no {path}: build it first")
    activate = shutil.which("systemd-socket-activate")
    if not activate:
        raise SystemExit("no systemd-socket-activate (Debian package systemd)")
    files = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (files[1], files[1]))

    top = tempfile.mkdtemp(prefix="zm-service-load-")
    system_dir, locks, results = os.path.join(top, "system"), os.path.join(top, "nodes"), os.path.join(top, "doors")
    os.makedirs(system_dir)
    os.makedirs(locks)
    with open(os.path.join(system_dir, "HZWSLOTS.INI"), "w", newline="") as f:
        f.write(SETTINGS)
    open(os.path.join(system_dir, "HZWSLOTS.LOG"), "wb").close()
    port = args.port
    if not port:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
    door_args = [door, "--system-dir", system_dir, "--charset", "cp437",
                 "--minutes", str(START_MINUTES)]
    service = subprocess.Popen([activate, "--inetd", "-a", "-l", f"127.0.0.1:{port}", launcher, results, locks,
                                str(args.callers + 50)] + door_args,
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(top, "service.err"), "wb"))
    print(f"service load: {args.callers} callers for {args.seconds:g} s, a pull every {args.interval:g} s, "
          f"{args.hangup_share:.0%} of them hanging up and calling again; {SETTINGS.strip().replace(chr(13) + chr(10), ', ')}; "
          f"systemd-socket-activate --inetd on 127.0.0.1:{port}; {os.cpu_count()} CPUs; seed {args.seed}")
    sys.stdout.flush()
    day_before = datetime.date.today()
    try:
        wait_listening(port, service)
        workers = max(1, min(args.workers, args.callers))
        slices = [list(range(w, args.callers, workers)) for w in range(workers)]
        base = 20000
        jobs = [(w, slices[w], port, args.seconds, args.interval, args.hangup_share, args.seed,
                 range(base + w * 5000, base + (w + 1) * 5000)) for w in range(workers)]
        wall = time.monotonic()
        with multiprocessing.get_context("fork").Pool(workers) as pool:
            outcomes = pool.map(drive_star, jobs)
        wall = time.monotonic() - wall
        calls = [c for cs, _ in outcomes for c in cs]
        driver_cpu = sum(cpu for _, cpu in outcomes)
        # Every door reports once it has exited.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(results) and open(results).read().count("\n") >= len(calls):
                break
            time.sleep(0.1)
    finally:
        service.send_signal(signal.SIGTERM)
        _, status, service_usage = os.wait4(service.pid, 0)
        service.returncode = status
    report = Report()
    day_after = datetime.date.today()

    # The launchers' reports, matched to the calls by port.
    reports = {}
    for line in (open(results).read().splitlines() if os.path.exists(results) else []):
        fields = line.split()
        reports.setdefault(int(fields[0]), []).append([int(x) for x in fields])
    for call in calls:
        call.node, call.status, call.cpu, call.rss_kb, call.started_ns = 0, None, 0.0, 0, 0
        got = reports.pop(call.port, [])
        if call.trouble:
            report.fail(f"Load Caller {call.port} ({call.ending}): {call.trouble}")
        if len(got) != 1:
            report.fail(f"Load Caller {call.port}: {len(got)} door reports")
            continue
        _, call.node, call.status, user_us, system_us, call.rss_kb, call.started_ns, _ = got[0]
        call.cpu = (user_us + system_us) / 1e6
        if call.node == 0:
            report.fail(f"Load Caller {call.port}: all nodes busy")
        elif call.status != 0:
            report.fail(f"Load Caller {call.port} ({call.ending}): exit status {call.status}")
    if reports:
        report.fail(f"{len(reports)} door reports of connections the callers never made")

    endings = collections.Counter(c.ending for c in calls)
    pulls = sum(c.pulls() for c in calls)
    latencies = sorted(x for c in calls for x in c.latencies)
    print(f"calls: {len(calls)} ({', '.join(f'{n} {e}' for e, n in sorted(endings.items(), key=str))}); "
          f"{pulls} pulls in {wall:.1f} s ({pulls / wall:.0f} a second)")
    if latencies:
        ms = [x * 1e3 for x in latencies]
        p99 = percentile(ms, 0.99)
        print(f"key to first byte: {len(ms)} pulls, median {statistics.median(ms):.2f} ms, p99 {p99:.2f} ms, "
              f"max {ms[-1]:.2f} ms (p99 under 50 ms: {'met' if p99 < 50 else 'MISSED'})")
    cpu = sum(c.cpu for c in calls)
    rss = sorted(c.rss_kb for c in calls if c.rss_kb)
    service_cpu = service_usage.ru_utime + service_usage.ru_stime
    print(f"CPU of the doors: {cpu:.2f} s; per caller {cpu / args.callers / wall * 100:.3f}% of a core over the run, "
          f"{cpu / max(1, len(calls)) * 1e3:.1f} ms a game, {cpu / max(1, pulls) * 1e3:.3f} ms a pull "
          f"(start-up and ending included)")
    print(f"CPU of the whole service (systemd-socket-activate, launchers and doors): {service_cpu:.2f} s; "
          f"the driving clients {driver_cpu:.2f} s")
    if rss:
        print(f"memory per caller (peak RSS of a door): median {statistics.median(rss) / 1024:.1f} MiB, "
              f"max {rss[-1] / 1024:.1f} MiB")

    days = {day_before, day_after}
    check_play_log(os.path.join(system_dir, "HZWSLOTS.LOG"), calls, days, report)
    check_system_log(os.path.join(system_dir, "SYSTEM.LOG"), calls, report)
    left = []
    for pid in (p for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if system_dir.encode() in f.read():
                    left.append(pid)
        except OSError:
            pass
    if left:
        report.fail(f"{len(left)} doors still running")
    if report.failures:
        print(f"service load: FAILED: {report.failures} problems; files kept in {top}")
        return 1
    print(f"service load: OK: {len(calls)} games, no line lost, torn or doubled, every door exited with 0")
    if not args.keep:
        shutil.rmtree(top, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
