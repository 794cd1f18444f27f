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
    "BM_ToolCardUpdates": ("a tool card updated 1,000 times, each drawn, newest of 400", None, "ms"),
    "BM_BridgeFlood/200000/iterations:3": ("bridge flood of 200,000 token frames", None, "ms"),
    "BM_RenderStreamingMarkdown/400": ("transcript lines, Markdown, words streaming into the newest of 400", None, "us"),
    "BM_RenderStreamingMarkdownMixed/400": ("transcript lines, Markdown, a mix of words, punctuation and spans", None,
                                            "us"),
    "BM_RenderStreamingMixed/400": ("transcript lines, Markdown off, the same mix", None, "us"),
    "BM_MarkdownWholeReply/2097152": ("a 2 MiB reply drawn as Markdown from scratch", None, "ms"),
    "BM_RenderStreamingCode/400": ("transcript lines, a token into a coloured code block of 400 lines", None, "us"),
    "BM_DiffColoured/2000": ("a 2,000-line diff in syntax colours, coloured and drawn", 16, "ms"),
    "BM_FindTypeLowerCase/iterations:160": ("transcript search, a key typed, lower-case query, mean", None, "ms"),
    "BM_FindTypeExactCase/iterations:130": ("transcript search, a key typed, exact-case query, mean", None, "ms"),
    "BM_FindIndex/iterations:3": ("transcript search, indexing 20 MB (on a worker)", None, "ms"),
    "BM_FindOpenOnLoop/iterations:10": ("transcript search, opening: the copy of 20 MB made on the loop", None, "ms"),
    "BM_MentionListGit/iterations:3": ("@ list ready, 150,000 untracked files in a git tree", 1000, "ms"),
    "BM_MentionListGitTracked/iterations:3": ("@ list, 150,000 tracked files, whole", None, "ms"),
    "BM_MentionListGitOneProcess/iterations:3": ("@ list, 150,000 tracked files, one git process", None, "ms"),
    "BM_MentionListWalk/iterations:3": ("@ list ready, 150,000 files outside git (walked)", 1000, "ms"),
    "BM_MentionKeys/iterations:74": ("@ mention, a key typed, mean", None, "ms"),
}

# Budgets whose figure no bench measures yet: (words one of the printed rows would hold, row).
PENDING = [
    ("korvane-acp adds", ("token to screen through korvane-acp vs the direct runtime, p50", "≤ +1 ms")),
    ("fs/read_text_file", ("fs/read_text_file of a 1 MiB file through korvane-acp, round trip, median", "≤ 5 ms")),
    ("@ mention", ("@ mention in a 150,000-file tree: list ready / per key p95 / extra memory",
                   "≤ 1 s / ≤ 16 ms / ≤ 64 MB")),
    ("transcript search", ("transcript search over 400 entries and 20 MB, per key, p95", "≤ 16 ms")),
    ("markdown on vs off", ("a token with Markdown on vs off, 400 entries", "≤ 2×")),
]

# Figures a benchmark reports as a counter: (benchmark, counter) -> (figure, budget, unit).
COUNTERS = {
    ("BM_FindTypeLowerCase/iterations:160", "p95_ms"):
        ("transcript search over 400 entries and 20 MB, per key, p95, lower-case query", 16, "ms"),
    ("BM_FindTypeExactCase/iterations:130", "p95_ms"):
        ("transcript search over 400 entries and 20 MB, per key, p95, exact-case query", 16, "ms"),
    ("BM_MentionListGitTracked/iterations:3", "tracked_ms"):
        ("@ mention, 150,000 tracked files: list ready after the first @", 1000, "ms"),
    ("BM_MentionKeys/iterations:74", "p95_ms"): ("@ mention, 150,000 files: per key, p95", 16, "ms"),
    ("BM_MentionKeys/iterations:74", "extra_mb"): ("@ mention, 150,000 files: extra memory", 64, "MB"),
}

# Ratios of two benchmarks' medians: (numerator, denominator, figure, budget or None).
RATIOS = [
    ("BM_RefreshStreaming/400", "BM_RefreshStreaming/10", "streaming refresh, 400 vs 10 entries", 2),
    ("BM_RenderLongReply/2097152", "BM_RenderLongReply/65536", "a token into a reply, 2 MiB vs 64 KiB long", None),
    ("BM_RenderStreamingMarkdown/400", "BM_RenderStreaming/400",
     "a token with Markdown on vs off, 400 entries, words", 2),
    ("BM_RenderStreamingMarkdownMixed/400", "BM_RenderStreaming/400",
     "a token with Markdown on vs plain words, 400 entries, mixed tokens", 2),
    ("BM_RenderStreamingMarkdownMixed/400", "BM_RenderStreamingMixed/400",
     "a token with Markdown on vs off, 400 entries, the same mixed tokens", None),
    ("BM_RenderStreamingCode/400", "BM_RenderStreaming/400",
     "a token into a coloured code block of 400 lines vs a plain token, 400 entries", 2),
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
            for k, v in b.items():
                if (name, k) in COUNTERS:
                    found[(name, k)] = v
    return found


def row(figure, budget, measured, verdict):
    return "| %s | %s | %s | %s |" % (figure, budget, measured, verdict)


def main():
    folder = sys.argv[1]
    found = medians(folder)
    lines = [row("Figure", "Budget", "Median", "Verdict"), row("---", "---", "---", "---")]
    ratios = {}
    for name, (ns, extra) in sorted((k, v) for k, v in found.items() if isinstance(k, str)):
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
    for key, (figure, budget, unit) in COUNTERS.items():
        if key in found:
            value = found[key]
            lines.append(row(figure, "≤ %g %s" % (budget, unit), "%.3g %s" % (value, unit),
                             "met" if value <= budget else "MISSED"))
    for top, bottom, figure, budget in RATIOS:
        a, b = ratios.get(top), ratios.get(bottom)
        if a and b:
            r = a / b
            verdict = "-" if budget is None else ("met" if r <= budget else "MISSED")
            lines.append(row(figure, "-" if budget is None else "≤ %g×" % budget, "%.2f×" % r, verdict))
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
