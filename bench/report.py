"""Prints the benchmark figures beside their budgets.

Reads the Google Benchmark JSON files in the folder given, then runs the whole-program
measurements in bench/programs (when present), and prints one table:
figure, budget, measured median, verdict.
"""

import glob
import json
import os
import subprocess
import sys

# benchmark name (as Google Benchmark reports it) -> (figure, budget in the unit shown, unit).
# Budgets are those of DESIGN.md's performance table; None: the figure is shown for comparison.
BUDGETS = {
    "BM_DecodeToken": ("DecodeFrame of a token frame", 1000, "ns"),
    "BM_DecodeToolCall": ("DecodeFrame of a tool call", None, "ns"),
    "BM_EncodePrompt": ("EncodeFrame of a prompt", None, "ns"),
    "BM_RefreshUnchanged/400": ("refresh, 400 entries, nothing changed", 1000.0, "us"),
    "BM_RefreshUnchanged/10": ("refresh, 10 entries, nothing changed", None, "us"),
    "BM_RefreshStreaming/400": ("refresh while streaming into the newest of 400", 500.0, "us"),
    "BM_RefreshStreaming/10": ("refresh while streaming into the newest of 10", None, "us"),
    "BM_View/0": ("View at 120x40, 400 entries", None, "us"),
    "BM_View/1": ("View at 120x40, 400 entries, overlay open", 1000.0, "us"),
    "BM_RenderUnchanged/400": ("transcript lines, 400 entries, nothing changed", None, "us"),
    "BM_RenderStreaming/400": ("transcript lines, streaming into the newest of 400", None, "us"),
    "BM_RenderStreaming/10": ("transcript lines, streaming into the newest of 10", None, "us"),
    "BM_RenderLongReply/65536": ("transcript lines, a token into a 64 KiB reply", None, "us"),
    "BM_RenderLongReply/2097152": ("transcript lines, a token into a 2 MiB reply", None, "us"),
    "BM_TokenFlood": ("transcript, a flood of tokens into one reply", None, "ms"),
    "BM_ToolOutputFlood": ("transcript, a flood of one tool's output", None, "ms"),
    "BM_BridgeFlood/200000/iterations:3": ("bridge flood of 200,000 token frames", None, "ms"),
}

# Budgets whose figure no bench measures yet: (words one of the printed rows would hold, row).
PENDING = [
    ("korvane-acp", ("token to screen through korvane-acp vs the direct runtime, p50", "≤ +1 ms")),
    ("mention", ("@ mention in a 150,000-file tree: list ready / per key p95 / extra memory",
                 "≤ 1 s / ≤ 16 ms / ≤ 64 MB")),
    ("search", ("transcript search over 400 entries and 20 MB, per key, p95", "≤ 16 ms")),
    ("markdown", ("a token with Markdown on vs off, 400 entries", "≤ 2×")),
]

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(folder):
    found = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
            ns = b["real_time"] * SCALE[b.get("time_unit", "ns")]
            found[name] = (ns, {k: v for k, v in b.items() if k in ("dropped", "lost")})
    return found


def row(figure, budget, measured, verdict):
    return "| %s | %s | %s | %s |" % (figure, budget, measured, verdict)


def main():
    folder = sys.argv[1]
    found = medians(folder)
    lines = [row("Figure", "Budget", "Median", "Verdict"), row("---", "---", "---", "---")]
    ratios = {}
    for name, (ns, extra) in sorted(found.items()):
        figure, budget, unit = BUDGETS.get(name, (name, None, "us"))
        value = ns / SCALE[unit]
        ratios[name] = ns
        verdict = "-"
        btext = "-"
        if budget is not None:
            btext = "≤ %g %s" % (budget, unit)
            verdict = "met" if value <= budget else "MISSED"
        if extra:
            # Counted losses: the budget is none at all.
            figure += " (" + ", ".join("%s %d" % (k, v) for k, v in sorted(extra.items())) + ")"
            btext = "0 " + ", 0 ".join(sorted(extra))
            verdict = "MISSED" if any(v for v in extra.values()) else "met"
        lines.append(row(figure, btext, "%.3g %s" % (value, unit), verdict))
    a, b = ratios.get("BM_RefreshStreaming/400"), ratios.get("BM_RefreshStreaming/10")
    if a and b:
        r = a / b
        lines.append(row("streaming refresh, 400 vs 10 entries", "≤ 2×", "%.2f×" % r, "met" if r <= 2 else "MISSED"))
    a, b = ratios.get("BM_RenderLongReply/2097152"), ratios.get("BM_RenderLongReply/65536")
    if a and b:
        lines.append(row("a token into a reply, 2 MiB vs 64 KiB long", "-", "%.2f×" % (a / b), "-"))
    progs = sorted(glob.glob(os.path.join(os.path.dirname(__file__), "programs", "*.py")))
    for p in progs:
        r = subprocess.run([sys.executable, p], capture_output=True, text=True, timeout=600)
        for line in r.stdout.splitlines():
            if line.startswith("|"):
                lines.append(line)
        if r.returncode != 0:
            lines.append(row(os.path.basename(p), "-", "failed: " + (r.stderr.strip().splitlines() or ["?"])[-1], "MISSED"))
    for words, (figure, budget) in PENDING:
        if not any(words.lower() in line.lower() for line in lines[2:]):
            lines.append(row(figure, budget, "not measured yet", "-"))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
