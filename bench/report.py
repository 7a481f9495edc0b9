#!/usr/bin/env python3
"""Prints one table of Pebbler's measured figures next to their goals.

Reads the JSON that the *_bench programs wrote (one file per program, given as arguments) and, when
present, the whole-process figures that bench/process_figures.cpp wrote (process.json). Figures whose
benchmark is missing show as "not measured", so the table always lists every goal.
"""
import json
import sys

MS = 1e6  # nanoseconds per millisecond


def load(paths):
    runs, process = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        if "benchmarks" in data:
            # With repetitions the median stands for the benchmark; a single run stands for itself.
            medians = {b["run_name"]: b for b in data["benchmarks"]
                       if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"}
            for b in data["benchmarks"]:
                if b.get("run_type", "iteration") == "iteration":
                    runs[b["name"]] = medians.get(b.get("run_name", b["name"]), b)
        else:
            process.update(data)
    return runs, process


def nanos(run):
    unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
    return run["real_time"] * unit


def find(runs, prefix):
    for name, run in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return run
    return None


def ms(runs, name):
    run = find(runs, name)
    return None if run is None else nanos(run) / MS


def counter(runs, name, key):
    run = find(runs, name)
    return None if run is None or key not in run else float(run[key])


def fmt(value, unit):
    if value is None:
        return "not measured"
    if unit == "µs":
        return f"{value * 1000:.3f} µs"
    if unit == "ratio":
        return f"{value:.2f}×"
    if unit == "%":
        return f"{value:.3f} %"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "s":
        return f"{value:.2f} s"
    if unit == "count":
        return f"{value:.0f}"
    return f"{value:.2f} ms"


# Misbehaving clipboard owners (owners_bench): (label, owner mode, goal text, bound in ms or None). A
# read waits at most 1 s for an answer and takes at most 5 s for one copy; a huge copy is tested,
# decoded, re-encoded and written on the capture thread, so the main thread keeps its frames.
OWNER_MODES = [
    ("vanishes mid-transfer", "vanish", "≤ 1 s read bound", 1000),
    ("refuses every type", "refuse", "≤ 1 s read bound", 1000),
    ("never answers", "silent", "≤ 1 s read bound", 1000),
    ("stalls a 100 MB transfer", "huge-stall", "≤ 1 s read bound", 1000),
    ("drips a 100 MB text", "drip", "≤ 5 s copy read bound", 5000),
    ("100 MB text", "huge-text", "≤ 16 ms (one frame)", 16),
    ("50-megapixel image", "image", "≤ 16 ms (one frame)", 16),
    ("4000×3000 noise image", "noise-image", "≤ 16 ms (one frame)", 16),
]


def owner_rows(runs):
    # A bound is met within 100 ms of scheduling slack.
    return [(f"main-thread stall, owner {label}", counter(runs, f"BM_OwnerStall/{mode}", "max_main_loop_gap_ms"),
             "ms", goal, None if bound is None else (lambda v, b=bound: v <= b + 100))
            for label, mode, goal, bound in OWNER_MODES]


# The real program with its hidden window (owners_bench, BM_ProgramOwner): its main thread's slowest
# answer on the single-instance socket and the next copy's delay, then its memory for a 1.5-million-line
# file list and an owner that sends without end (a read stops at 128 MiB).
PROGRAM_OWNERS = [("never answers at all", "mute"), ("names 100,000 targets", "targets"),
                  ("a 10 MB one-line file list", "uri-list")]
PROGRAM_MEMORY = [("a 64.5 MB file list of 1.5 M lines", "uri-list-1.5M"), ("sends without end", "endless")]


def program_owner_rows(runs):
    table = []
    for label, mode in PROGRAM_OWNERS:
        name = f"BM_ProgramOwner/{mode}"
        table.append((f"program, owner {label}: slowest main-thread answer",
                      counter(runs, name, "max_main_thread_answer_ms"), "ms", "≤ 250 ms", lambda v: v <= 250))
        table.append((f"program, owner {label}: next copy stored", counter(runs, name, "next_copy_stored_ms"),
                      "ms", "≤ 1.5 s", lambda v: v <= 1500))
    for label, mode in PROGRAM_MEMORY:
        name = f"BM_ProgramOwner/{mode}"
        table.append((f"program, owner {label}: peak resident memory", counter(runs, name, "rss_peak_mb"),
                      "MiB", "(report)", None))
        table.append((f"program, owner {label}: resident memory after the next copy",
                      counter(runs, name, "rss_after_mb"), "MiB", "(report)", None))
    return table


def capture_rows(runs):
    # Huge copies through the engine over the fake clipboard (engine_bench): copy → stored, and the
    # longest main-thread stall meanwhile, whose goal the owner rows below hold on the real X path.
    table = []
    for label, name in [("100 MB text", "BM_CaptureHugeText/100"), ("3840×2160 screenshot", "BM_CaptureImage/3840/2160"),
                        ("7680×4320 screenshot", "BM_CaptureImage/7680/4320"),
                        ("4000×3000 noise image", "BM_CaptureNoiseImage")]:
        table.append((f"capture {label}, copy → stored", ms(runs, name), "ms", "(report)", None))
        table.append((f"main-thread stall during that capture", counter(runs, name, "max_main_loop_gap_ms"), "ms",
                      "(report)", None))
    return table


def burst_rows(runs):
    # The start-up catch-up of 50 photos (recognition_memory_bench): RSS idle with the same history, at
    # the peak, and 60 s after the last recognition, when the helpers have left.
    idle = counter(runs, "BM_RecognitionBurstMemory", "rss_idle_mib")
    return [
        ("RSS idle, 50 analysed photos in the history", idle, "MiB", "(reference)", None),
        ("RSS peak, start-up catch-up of 50 photos", counter(runs, "BM_RecognitionBurstMemory", "rss_peak_mib"), "MiB",
         "(report)", None),
        ("RSS 60 s after that catch-up", counter(runs, "BM_RecognitionBurstMemory", "rss_60s_after_mib"), "MiB",
         "≤ idle + 10 MiB", None if idle is None else (lambda v: v <= idle + 10)),
        ("OCR helpers left 60 s after it", counter(runs, "BM_RecognitionBurstMemory", "helpers_left"), "count", "0",
         lambda v: v == 0),
    ]


def rows(runs, process):
    title_small, title_huge = ms(runs, "PreviewTitle/1000"), ms(runs, "PreviewTitle/10000000")
    clean1, clean10 = ms(runs, "CleanFull/1048576"), ms(runs, "CleanFull/10485760")
    damaged = ms(runs, "BM_LoadDamaged200MB")
    # (figure, measured value in ms unless a unit says otherwise, unit, goal text, goal test)
    table = [
        ("poll, clipboard unchanged", ms(runs, "BM_PollUnchanged"), "µs", "≤ 1 µs", lambda v: v <= 0.001),
        ("capture 1 KB text into 400 clips, with save", ms(runs, "BM_CaptureText1KBInto400WithSave"), "ms", "≤ 5 ms",
         lambda v: v <= 5),
        ("saveToDisk, 400 clips of 2 KB (main thread)", ms(runs, "BM_SaveToDisk400x2KB"), "ms", "≤ 5 ms",
         lambda v: v <= 5),
        ("history write behind, 400 clips of 2 KB", ms(runs, "BM_HistoryWrite400x2KB"), "ms", "(report)", None),
        ("capture 1 KB text with a 10 MB clip in the history (main thread)",
         ms(runs, "BM_CaptureWithLargeClipInHistory"), "ms", "≤ 16 ms", lambda v: v <= 16),
        ("load, 400 clips of 2 KB", ms(runs, "BM_Load400x2KB"), "ms", "≤ 3 ms", lambda v: v <= 3),
        ("damaged 200 MB history set aside at start", damaged and damaged / 1000, "s", "≤ 1 s", lambda v: v <= 1),
        ("filteredItems, 400 clips", ms(runs, "BM_FilteredItems/400"), "ms", "≤ 1 ms", lambda v: v <= 1),
        ("filteredItems, 10 000 clips", ms(runs, "BM_FilteredItems/10000"), "ms", "≤ 20 ms", lambda v: v <= 20),
        ("previewTitle, 1 KB clip", title_small, "µs", "(reference)", None),
        ("previewTitle, 10 MB clip ÷ 1 KB clip", title_huge / title_small if title_small and title_huge else None,
         "ratio", "≤ 2×", lambda v: v <= 2),
        ("cleanFull, 1 MiB prose", clean1, "ms", "≤ 40 ms", lambda v: v <= 40),
        ("cleanFull, 10 MiB ÷ 10 × 1 MiB", clean10 / (10 * clean1) if clean1 and clean10 else None, "ratio",
         "≈ 1× (linear)", lambda v: v <= 1.5),
        ("isSensitive, 12 000 characters", ms(runs, "IsSensitive"), "ms", "≤ 1 ms", lambda v: v <= 1),
        ("OCR of a 3840×2160 screenshot", ms(runs, "BM_RecognizeScreenshot"), "ms", "(report)", None),
        ("main-thread stall during that OCR", counter(runs, "BM_AnalysisMainThreadStall", "max_main_loop_gap_ms"),
         "ms", "< 16 ms", lambda v: v < 16),
        ("main-thread stall, OCR helper killed mid-task",
         counter(runs, "BM_FailingHelperMainThreadStall/0", "max_main_loop_gap_ms"), "ms", "≤ 16 ms", lambda v: v <= 16),
        ("main-thread stall, OCR helper never answers",
         counter(runs, "BM_FailingHelperMainThreadStall/1", "max_main_loop_gap_ms"), "ms", "≤ 16 ms", lambda v: v <= 16),
        *capture_rows(runs),
        *burst_rows(runs),
        *owner_rows(runs),
        *program_owner_rows(runs),
        ("window re-render on selection move", ms(runs, "BM_SelectionMove"), "ms", "< 16 ms",
         lambda v: v < 16),
        # A hidden window lays nothing out: a copy costs it only the note that it is behind.
        ("hidden window: main thread per copy of a 1 MiB text", ms(runs, "BM_CaptureWhileHidden/path:0"), "ms",
         "< 1 ms", lambda v: v < 1),
        ("hidden window: main thread per copy of a 4000-character path", ms(runs, "BM_CaptureWhileHidden/path:1"),
         "ms", "< 1 ms", lambda v: v < 1),
        ("showing after a 1 MiB text was copied while hidden", ms(runs, "BM_ShowAfterCaptureWhileHidden/path:0"), "ms",
         "(report)", None),
    ]
    return table


# Whole-process figures next to CopyQ's from the same run: (figure, key in process.json, unit, scale to the
# unit, goal text, goal test on (Pebbler, CopyQ)). Goals are ratios to CopyQ, since absolute times on a
# shared machine drift between runs.
PROCESS_ROWS = [
    ("start → tray icon embedded, median of 5", "startup_s", "ms", 1000, "≤ 0.6×", lambda p, c: p <= 0.6 * c),
    ("idle CPU, scheduler time per minute", "idle_cpu_percent", "ms", 600, "≤ max(2× CopyQ, 10 ms)",
     lambda p, c: p <= max(2 * c, 10)),
    ("copy → stored, p50", "copy_to_stored_ms", "ms", 1, "≤ 0.5×", lambda p, c: p <= 0.5 * c),
    ("copy → stored, p95", "copy_to_stored_p95_ms", "ms", 1, "(report)", None),
    ("copy → stored, max", "copy_to_stored_max_ms", "ms", 1, "≤ 1.0×", lambda p, c: p <= c),
    ("10 MiB text copied → stored", "large_text_to_stored_ms", "ms", 1, "≤ 0.25×", lambda p, c: p <= 0.25 * c),
    ("4000×3000 PNG copied → stored", "large_image_to_stored_ms", "ms", 1, "≤ 0.5×", lambda p, c: p <= 0.5 * c),
    ("idle PSS with 400 clips", "idle_pss_mib", "MiB", 1, "≤ 0.7×", lambda p, c: p <= 0.7 * c),
    ("idle RSS with 400 clips", "idle_rss_mib", "MiB", 1, "(report)", None),
    ("idle PSS with 400 clips, no file's pages", "idle_anon_pss_mib", "MiB", 1, "(report)", None),
]


def process_value(figures, key, scale):
    value = figures.get(key)
    # A negative figure means the clip was not stored within the time limit.
    return None if value is None or value < 0 else value * scale


def process_text(figures, key, scale, unit):
    value = figures.get(key)
    return "not stored in 60 s" if value is not None and value < 0 else fmt(process_value(figures, key, scale), unit)


def print_process_table(process):
    pebbler, copyq = process.get("pebbler", {}), process.get("copyq", {})
    print("| figure | Pebbler | CopyQ | Pebbler ÷ CopyQ | goal | meets goal |")
    print("|---|---|---|---|---|---|")
    for figure, key, unit, scale, goal, test in PROCESS_ROWS:
        mine, theirs = process_value(pebbler, key, scale), process_value(copyq, key, scale)
        ratio = f"{mine / theirs:.2f}×" if mine is not None and theirs else ""
        verdict = "" if test is None or mine is None or theirs is None else ("yes" if test(mine, theirs) else "**no**")
        print(f"| {figure} | {process_text(pebbler, key, scale, unit)} | {process_text(copyq, key, scale, unit)} "
              f"| {ratio} | {goal} | {verdict} |")


# Key → frame in the real window (window.json from bench/window_figures.cpp): the final frame's time,
# median of the rounds. Goals: 50 ms at 1×, 100 ms at 2×; a mode switch 80 ms at 1× and 150 ms at 2×,
# the first one after a start as quick as later ones; the first showing within 1.5× of a later one.
WINDOW_ACTIONS = ["open (hot key)", "Escape", "Down", "Alt+P (pin)", "Alt+P (unpin)", "Alt+Backspace (delete)",
                  "typing in the search field", "Backspace in the search field", "Tab, compact to studio",
                  "Tab, studio to compact"]


def print_window_table(process):
    scales = [s for s in ("1x", "2x") if s in process]
    if not scales:
        return
    print()
    print("The window, key → final frame (median), screen read every 2 ms:")
    print()
    print("| action | " + " | ".join(s.replace("x", "×") for s in scales) + " | goal | meets goal |")
    print("|---|" + "---|" * len(scales) + "---|---|")

    def verdict(values, bounds):
        checks = [v <= b for v, b in zip(values, bounds) if v is not None and v >= 0]
        return "" if not checks else ("yes" if all(checks) else "**no**")

    for action in WINDOW_ACTIONS:
        values = [process[s].get("actions", {}).get(action, {}).get("final_ms") for s in scales]
        tab = action.startswith("Tab")
        goal = "≤ 80 ms at 1×, ≤ 150 ms at 2×" if tab else "≤ 50 ms at 1×, ≤ 100 ms at 2×"
        bounds = [(80 if s == "1x" else 150) if tab else (50 if s == "1x" else 100) for s in scales]
        print(f"| {action} | " + " | ".join(fmt(v, "ms") for v in values) + f" | {goal} | {verdict(values, bounds)} |")
    first = [process[s].get("first_showing_final_ms") for s in scales]
    later = [process[s].get("actions", {}).get("open (hot key)", {}).get("final_ms") for s in scales]
    print("| first showing after start | " + " | ".join(fmt(v, "ms") for v in first)
          + " | ≤ 1.5× a later showing | "
          + verdict(first, [1.5 * l if l is not None else float("inf") for l in later]) + " |")
    for key, action in (("first_tab_to_studio_final_ms", "Tab, compact to studio"),
                        ("first_tab_to_compact_final_ms", "Tab, studio to compact")):
        first = [process[s].get(key) for s in scales]
        later = [process[s].get("actions", {}).get(action, {}).get("final_ms") for s in scales]
        print(f"| first {action} after start | " + " | ".join(fmt(v, "ms") for v in first)
              + " | as quick as a later one (+10 ms) | "
              + verdict(first, [l + 10 if l is not None else float("inf") for l in later]) + " |")


# The window over 400 screenshots (process_figures' last phase): the program's own RSS after each step,
# next to CopyQ's server after the same steps. (step, goal text, goal test on (Pebbler, CopyQ, Pebbler idle)).
IMAGE_WINDOW_STEPS = [
    ("idle", "(reference)", None),
    ("shown", "≤ 0.7×", lambda p, c, idle: p <= 0.7 * c),
    ("studio", "≤ 0.7×", lambda p, c, idle: p <= 0.7 * c),
    ("scrolled", "≤ 0.7×", lambda p, c, idle: p <= 0.7 * c),
    ("searched", "≤ 0.7×", lambda p, c, idle: p <= 0.7 * c),
    ("hidden 5 s", "≤ idle + 20 MiB", lambda p, c, idle: p <= idle + 20),
]


def print_image_window_table(process):
    pebbler = process.get("pebbler", {}).get("image_window_rss_mib", {})
    copyq = process.get("copyq", {}).get("image_window_rss_mib", {})
    if not pebbler and not copyq:
        return
    print("| RSS with 400 screenshots (1920×1080 PNG) | Pebbler | CopyQ server | Pebbler ÷ CopyQ | goal | meets goal |")
    print("|---|---|---|---|---|---|")
    idle = pebbler.get("idle")
    for step, goal, test in IMAGE_WINDOW_STEPS:
        mine, theirs = pebbler.get(step), copyq.get(step)
        ratio = f"{mine / theirs:.2f}×" if mine is not None and theirs else ""
        verdict = ""
        if test is not None and mine is not None and theirs is not None and idle is not None:
            verdict = "yes" if test(mine, theirs, idle) else "**no**"
        print(f"| {step} | {fmt(mine, 'MiB')} | {fmt(theirs, 'MiB')} | {ratio} | {goal} | {verdict} |")


def main():
    runs, process = load(sys.argv[1:])
    print("| figure | measured | goal | meets goal |")
    print("|---|---|---|---|")
    for figure, value, unit, goal, test in rows(runs, process):
        verdict = "" if test is None or value is None else ("yes" if test(value) else "**no**")
        print(f"| {figure} | {fmt(value, unit)} | {goal} | {verdict} |")
    print()
    print("Whole process, side by side with CopyQ in one run:")
    print()
    print_process_table(process)
    print_window_table(process)
    print()
    print_image_window_table(process)


if __name__ == "__main__":
    main()
