"""Token to screen through korvane-acp beside the direct runtime, in the real surface in a
120x40 pty, and a file read served by korvane-acp.

Direct: the demo runtime plays a stamped turn (--stamp-file), as frame_pacing does, from a
ready frame that declares Markdown as korvane-acp's does, so both replies are drawn alike. Through
korvane-acp: `korvane-tui -agent` runs korvane-bench-acp-agent (bench/programs/acp_agent.cpp),
a C++ ACP agent that answers a prompt with agent_message_chunk notifications "k000000 ",
"k000001 ", … each written with its own write() and stamped right after on the monotonic clock:
the same tokens at the same rate as the direct runtime's, from an agent that spends about what
the demo runtime spends on a chunk (the flood's rows show both), so neither path is offered a
slower stream nor loses a core to its producer. Either way a token counts as shown by the first frame after which the
screen holds it or a later one; the figure is that frame's read time minus the stamp. Steady
100 chunks/s and a flood; p50 and p95 of each run, the median of the runs. The two paths run
in pairs, back to back and in alternating order; what korvane-acp adds is the median over the
pairs of the difference of their p50s, so a change in the machine's load between runs falls
mostly outside it.

File read: the agent asks fs/read_text_file for a 1 MiB text file in the workspace 50 times,
one request at a time, and times each from its request's write to the last byte of the answer
read; the median of each run, the median of the runs. Beside it korvane-acp's CPU and minor
page faults per read, which the load of the machine moves much less.
"""

import json
import os
import shlex
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, bin_path, cpu_ms, median, p50_p95, row, stamped_latencies  # noqa: E402

RUNS = 5
STEADY = 300
RATE = 100
FLOOD = 3000
READ_RUNS = 3
READS = 50
READ_BYTES = 1 << 20


def ready(s):
    s.wait_screen(lambda t: "READY" in t and "Runtime ready" in t, "the session", timeout=60)
    s.settle(quiet=0.3)
    s.write(b"go")
    s.wait_screen(lambda t: "2 chars" in t, "the prompt typed")


def child(pid, name):
    """The child process of `pid` running program `name`, whichever thread started it."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                kids = [int(p) for p in f.read().split()]
        except OSError:
            continue
        for kid in kids:
            try:
                with open("/proc/%d/comm" % kid) as f:
                    if f.read().strip() == name[:15]:  # the kernel keeps 15 bytes of it
                        return kid
            except OSError:
                pass
    raise SystemExit("no %s under process %d" % (name, pid))


def run_tokens(through_acp, count, rate):
    """p50 and p95 of token to screen, how long the runtime (or agent) took to write the whole
    stream, and the CPU per chunk of the processes on the way in µs: the surface and the runtime,
    or the surface, korvane-acp and the agent."""
    tmp = tempfile.mkdtemp(prefix="korvane-acp-bench-")
    stamps = os.path.join(tmp, "stamps.txt")
    try:
        if through_acp:
            agent = [bin_path("korvane-bench-acp-agent"), "tokens", stamps, str(count), str(rate)]
            surface = PtySurface(args=["-agent", shlex.join(agent)])
        else:
            # Drawn as korvane-acp's replies are (as Markdown), so the difference is the adapter's.
            frame = {"t": "ready", "v": 1, "route": "bench/route", "capabilities": ["markdown"]}
            scenario = "wait hello\n" + json.dumps(frame) + "\n"
            surface = PtySurface(scenario=scenario, runtime_args=[
                "--stamp-file", stamps, "--stamp-count", str(count), "--stamp-rate", str(rate)])
        with surface as s:
            ready(s)
            if through_acp:
                acp = child(s.pid, "korvane-acp")
                pids = [s.pid, acp, child(acp, "korvane-bench-acp-agent")]
            else:
                pids = [s.pid, child(s.pid, "korvane-demo-runtime")]
            before = [cpu_ms(p) for p in pids]
            s.write(b"\r")
            lat = stamped_latencies(s, stamps, count, timeout=180)[0]
            cpu = [(cpu_ms(p) - b) * 1000.0 / count for p, b in zip(pids, before)]
            with open(stamps) as f:
                written = [int(line.split()[1]) for line in f if line.strip()]
            return p50_p95(lat) + ((written[-1] - written[0]) / 1e6, cpu)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def source_text(size):
    """`size` bytes of source-like text: quotes, backslashes, tabs and non-ASCII letters, each of
    which the answer must escape or carry."""
    lines, total, i = [], 0, 0
    while True:
        line = '\tconst char* s%06d = "caf\u00e9 \\"%d\\" C:\\\\tmp\\\\x";  // r\u00e9sum\u00e9 \u2192 %d\n' % (i, i, i)
        n = len(line.encode())
        if total + n > size - 1:
            break
        lines.append(line)
        total += n
        i += 1
    lines.append("x" * (size - 1 - total) + "\n")
    return "".join(lines).encode()


def minor_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])  # field 10, minflt


def run_reads(count):
    """The median round trip of `count` reads in ms, and korvane-acp's CPU (ms) and minor page
    faults per read."""
    tmp = tempfile.mkdtemp(prefix="korvane-acp-bench-")
    times = os.path.join(tmp, "times.txt")
    try:
        surface = PtySurface()
        target = os.path.join(os.path.realpath(surface.workspace), "big.txt")
        with open(target, "wb") as f:
            f.write(source_text(READ_BYTES))
        agent = [bin_path("korvane-bench-acp-agent"), "read", times, target, str(count)]
        surface.argv += ["-agent", shlex.join(agent)]
        with surface as s:
            ready(s)
            acp = child(s.pid, "korvane-acp")
            before = cpu_ms(acp), minor_faults(acp)
            s.write(b"\r")
            deadline = time.monotonic() + 120
            while not os.path.exists(times):
                if time.monotonic() > deadline:
                    s.fail("the agent's reads")
                s.pump(0.05)
            cpu, faults = (cpu_ms(acp) - before[0]) / count, (minor_faults(acp) - before[1]) / count
        with open(times) as f:
            text = f.read()
        if text.startswith("failed"):
            raise SystemExit("fs/read_text_file: " + text.strip())
        return median(int(line) / 1e6 for line in text.split()), cpu, faults
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    bin_path("korvane-acp")
    row("load average (1 min) at the start, on %d cores" % os.cpu_count(), None, os.getloadavg()[0], "", "%.1f")
    for label, count, rate in (("steady 100 chunks/s", STEADY, RATE), ("flood", FLOOD, 0)):
        runs = {False: [], True: []}
        for i in range(RUNS):
            for via in ((False, True) if i % 2 == 0 else (True, False)):
                runs[via].append(run_tokens(via, count, rate))
        for via in (False, True):
            name = "through korvane-acp" if via else "direct runtime"
            row("token to screen, %s, %s, p50 (pty)" % (label, name), None, median(r[0] for r in runs[via]), "ms",
                "%.1f")
            row("token to screen, %s, %s, p95 (pty)" % (label, name), None, median(r[1] for r in runs[via]), "ms",
                "%.1f")
        adds = median(a[0] - d[0] for a, d in zip(runs[True], runs[False]))
        row("korvane-acp adds, %s, p50, median of %d back-to-back pairs" % (label, RUNS), 1, adds, "ms", "%.2f")
        if rate == 0:
            # What a flood's figures are made of: how fast the stream was offered, and what each
            # process on the way spent on a chunk.
            row("%s: %d chunks written, first to last write, direct runtime" % (label, count), None,
                median(r[2] for r in runs[False]), "ms", "%.1f")
            row("%s: %d chunks written, first to last write, the bench's ACP agent" % (label, count), None,
                median(r[2] for r in runs[True]), "ms", "%.1f")
            for via, i, who in ((False, 0, "the surface, direct"), (True, 0, "the surface, through korvane-acp"),
                                (False, 1, "the demo runtime"), (True, 1, "korvane-acp"),
                                (True, 2, "the bench's ACP agent")):
                row("%s: CPU per chunk, %s" % (label, who), None, median(r[3][i] for r in runs[via]), "us",
                    "%.1f")
    reads = [run_reads(READS) for _ in range(READ_RUNS)]
    row("fs/read_text_file of a 1 MiB file through korvane-acp, the agent's round trip, median of %d" % READS, 5,
        median(r[0] for r in reads), "ms", "%.2f")
    # A fresh page costs a fault the first time it is written; on a busy virtual machine a fault
    # costs tens of µs, so these two say how much of the round trip is the answer's buffers.
    row("fs/read_text_file of 1 MiB: korvane-acp's CPU per read", None, median(r[1] for r in reads), "ms", "%.2f")
    row("fs/read_text_file of 1 MiB: korvane-acp's minor page faults per read", None,
        median(r[2] for r in reads), "", "%.0f")
    row("load average (1 min) at the end", None, os.getloadavg()[0], "", "%.1f")


if __name__ == "__main__":
    main()
