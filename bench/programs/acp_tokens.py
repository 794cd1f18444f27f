"""Token to screen through korvane-acp beside the direct runtime, in the real surface in a
120x40 pty.

Direct: the demo runtime plays a stamped turn (--stamp-file), as frame_pacing does. Through
korvane-acp: `korvane-tui -agent` runs this file as a minimal ACP agent (stdlib only) that
answers a prompt with agent_message_chunk notifications "k000000 ", "k000001 ", … each written
with its own write() and stamped right after on the monotonic clock. Either way a token counts
as shown by the first frame after which the screen holds it or a later one; the figure is that
frame's read time minus the stamp. Steady 100 chunks/s and a flood; p50 and p95 of each run,
the median of the runs. The difference of the p50s is what korvane-acp adds.
"""

import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from surface_pty import PtySurface, bin_path, median, p50_p95, row, stamped_latencies  # noqa: E402

RUNS = 5
STEADY = 300
RATE = 100
FLOOD = 3000


def agent(stamp_file, count, rate):
    """A minimal ACP agent: a session, and a stamped stream of chunks for every prompt."""
    out = sys.stdout.fileno()

    def send(msg):
        os.write(out, (json.dumps(msg) + "\n").encode())

    for line in sys.stdin:
        msg = json.loads(line)
        method, rid = msg.get("method"), msg.get("id")
        if method == "initialize":
            send({"jsonrpc": "2.0", "id": rid, "result": {"protocolVersion": 1, "agentCapabilities": {}}})
        elif method == "session/new":
            send({"jsonrpc": "2.0", "id": rid, "result": {"sessionId": "bench"}})
        elif method == "session/prompt":
            stamps = []
            start = time.monotonic_ns()
            for i in range(count):
                if rate:
                    due = start + i * 1_000_000_000 // rate
                    while time.monotonic_ns() < due:
                        time.sleep(max(due - time.monotonic_ns(), 0) / 1e9)
                send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "bench", "update": {
                    "sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "k%06d " % i}}}})
                stamps.append((i, time.monotonic_ns()))
            with open(stamp_file, "w") as f:
                f.writelines("%d %d\n" % s for s in stamps)
            send({"jsonrpc": "2.0", "id": rid, "result": {"stopReason": "end_turn"}})
        elif rid is not None:
            send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "Method not found"}})


def run(through_acp, count, rate):
    tmp = tempfile.mkdtemp(prefix="korvane-acp-bench-")
    stamps = os.path.join(tmp, "stamps.txt")
    try:
        if through_acp:
            command = "%s %s --agent %s %d %d" % (sys.executable, os.path.abspath(__file__), stamps, count, rate)
            surface = PtySurface(args=["-agent", command])
        else:
            scenario = "wait hello\n" + json.dumps({"t": "ready", "v": 1, "route": "bench/route"}) + "\n"
            surface = PtySurface(scenario=scenario, runtime_args=[
                "--stamp-file", stamps, "--stamp-count", str(count), "--stamp-rate", str(rate)])
        with surface as s:
            s.wait_screen(lambda t: "READY" in t and "Runtime ready" in t, "the session", timeout=60)
            s.settle(quiet=0.3)
            s.write(b"go")
            s.wait_screen(lambda t: "2 chars" in t, "the prompt typed")
            s.write(b"\r")
            return p50_p95(stamped_latencies(s, stamps, count, timeout=180)[0])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    bin_path("korvane-acp")
    row("load average (1 min) at the start, on %d cores" % os.cpu_count(), None, os.getloadavg()[0], "", "%.1f")
    for label, count, rate in (("steady 100 chunks/s", STEADY, RATE), ("flood", FLOOD, 0)):
        figures = {}
        for via in (False, True):
            runs = [run(via, count, rate) for _ in range(RUNS)]
            figures[via] = (median(r[0] for r in runs), median(r[1] for r in runs))
            name = "through korvane-acp" if via else "direct runtime"
            row("token to screen, %s, %s, p50 (pty)" % (label, name), None, figures[via][0], "ms", "%.1f")
            row("token to screen, %s, %s, p95 (pty)" % (label, name), None, figures[via][1], "ms", "%.1f")
        row("korvane-acp adds, %s, p50" % label, 1, figures[True][0] - figures[False][0], "ms", "%.2f")
    row("load average (1 min) at the end", None, os.getloadavg()[0], "", "%.1f")


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "--agent":
        agent(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        main()
