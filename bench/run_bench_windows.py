#!/usr/bin/env python3
"""Measures the x86-64 Windows build under wine64 against Win32 floors.

The product's target is Windows; these machines have none. So the Windows
build runs under wine64, and so do two small Win32 programs of the bench's
own (bench/win32/) that do the least work the same job needs through the
same calls: the pack floor walks the tree with FindFirstFileExW, reads
every file and writes one output; the unpack floor creates, writes,
flushes and closes every file of the tree, from a plan and a data file
written before anything is timed. Both pay wine's costs alike, so their
ratio shows what the tool adds.

Every command runs pinned to two processors (taskset), the wine server
too, in a fresh 64-bit prefix that one persistent server serves. Each
round packs with one thread and the default, unpacks the tool's pack with
one, two and the default threads, runs both floors (the unpack floor on
one and two threads) and the Linux build's pack and unpack; the tables
give medians of --runs rounds after one warm-up round. Each measured
round runs the jobs in an order of its own (a fixed shuffle), so that no
job always follows the same one. The warm-up round checks every unpacked
tree against the corpus manifest, and that the exe's pack holds the Linux
build's bytes after the version (the version is the time of packing).

--baseline runs a second exe in the same rounds and adds its figures and
the change between the two; --only pack or --only unpack measures one
side alone. Both are for comparing one change quickly, drift on the
machine reaching both exes alike.

Goals: pack with the default threads within 1.3x of the pack floor plus
half the Linux build's compression CPU time (its one-thread pack's user
and system time), pack with one thread within 1.3x of the floor plus all
of it, unpack with the default threads within 1.2x of the unpack floor on
two threads, and the default never slower than one or two threads.
"""
import argparse
import datetime
import os
import random
import signal
import statistics
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from run_bench import Command, Sample, measure, read_manifest, remove, tree_digests, verify

BENCH_DIR = Path(__file__).resolve().parent
ROOT = BENCH_DIR.parent
WINE64 = "/usr/lib/wine/wine64"
WINE_RUN = ROOT / "scripts" / "wine-run"  # runs a program as the tests do
WINESERVER = "/usr/lib/wine/wineserver"
PROCESSORS = 2  # the processors every command is pinned to

GOAL_PACK = 1.3
GOAL_UNPACK = 1.2

PACK_SAYS = " created successfully\n"
UNPACK_SAYS = "\ndone\n"
# A pack's bytes after its magic (17) and version (8), the time of packing.
VERSION_END = 25


@dataclass(frozen=True)
class Job:
    """One timed command of a round; `name` also names it in failures."""
    name: str
    command: Command
    says: Optional[str] = None
    # What the job makes, removed before it runs: a pack over an earlier
    # pack would take that pack's data instead of compressing.
    makes: Optional[Path] = None
    unpacks: bool = False  # `makes` is a tree, checked against the manifest in the warm-up
    windows: bool = False  # a Windows program, whose names ignore letter case


def windows_path(path: Path) -> str:
    """The path as a Windows program under wine names it: the host's root is Z:."""
    return "Z:" + str(path).replace("/", "\\")


class Runner:
    """Builds the commands: pinned to the bench's processors, Windows
    programs under wine64, with VORNA_PACK_THREADS set or not."""

    def __init__(self, processors: str):
        self.taskset = ["taskset", "-c", processors]

    def native(self, argv: list[str], threads: Optional[int] = None) -> Command:
        setting = [] if threads is None else ["env", f"VORNA_PACK_THREADS={threads}"]
        return Command(self.taskset + setting + argv)

    def wine(self, argv: list[str], threads: Optional[int] = None) -> Command:
        return self.native([str(WINE_RUN)] + argv, threads)


def write_floor_plan(corpus: Path, plan: Path, data: Path) -> None:
    """The unpack floor's input: every directory (parents first) and file of
    the corpus, and the files' bytes in the same order."""
    with open(plan, "w", encoding="utf-8", errors="surrogateescape") as lines, \
            open(data, "wb") as out:
        for directory, subdirectories, files in os.walk(corpus):
            subdirectories.sort()
            relative = os.path.relpath(directory, corpus)
            below = "" if relative == "." else relative.replace("/", "\\") + "\\"
            for name in subdirectories:
                lines.write(f"d\t{below}{name}\n")
            for name in sorted(files):
                with open(os.path.join(directory, name), "rb") as source:
                    content = source.read()
                lines.write(f"f\t{len(content)}\t{below}{name}\n")
                out.write(content)


def exe_jobs(run: Runner, exe: Path, slug: str, corpus: Path, work: Path, parts: set[str],
             unpacked: Path) -> list[Job]:
    """What one vorna-pack.exe does in a round: pack with one thread and the
    default, unpack `unpacked` with one, two and the default threads."""
    jobs = []
    if "pack" in parts:
        for threads, suffix in ((1, "-1"), (None, "")):
            pack = work / f"{slug}{suffix}.pack"
            jobs.append(Job(f"{slug} pack {threads or 'default'}",
                            run.wine([str(exe), windows_path(corpus), windows_path(pack), "quiet"],
                                     threads), PACK_SAYS, pack))
    if "unpack" in parts:
        for threads in (1, 2, None):
            out = work / f"{slug}-out-{threads or 'default'}"
            jobs.append(Job(f"{slug} unpack {threads or 'default'}",
                            run.wine([str(exe), windows_path(unpacked), windows_path(out), "quiet"],
                                     threads), UNPACK_SAYS, out, True, True))
    return jobs


def round_jobs(run: Runner, tools: dict[str, Path], corpus: Path, work: Path,
               parts: set[str]) -> list[Job]:
    """The jobs of one round, in the order they run. The exe unpacks its own
    pack where packing is measured, else the Linux build's."""
    plan, data = work / "floor-plan.txt", work / "floor-data.bin"
    linux = tools["linux"]
    jobs = []
    for slug in ("exe", "base"):
        if slug in tools:
            unpacked = work / (f"{slug}.pack" if "pack" in parts else "linux.pack")
            jobs += exe_jobs(run, tools[slug], slug, corpus, work, parts, unpacked)
    if "pack" in parts:
        jobs += [
            Job("pack floor", run.wine([str(tools["pack_floor"]), windows_path(corpus),
                                        windows_path(work / "floor.out")]), None,
                work / "floor.out"),
            Job("linux pack 1", run.native([str(linux), str(corpus), str(work / "linux-1.pack"),
                                            "quiet"], 1), PACK_SAYS, work / "linux-1.pack"),
            Job("linux pack default", run.native([str(linux), str(corpus),
                                                  str(work / "linux.pack"), "quiet"]),
                PACK_SAYS, work / "linux.pack"),
        ]
    if "unpack" in parts:
        for threads in (1, 2, None):
            out = work / f"linux-out-{threads or 'default'}"
            jobs.append(Job(f"linux unpack {threads or 'default'}",
                            run.native([str(linux), str(work / "linux.pack"), str(out), "quiet"],
                                       threads), UNPACK_SAYS, out, True))
        for threads in (1, 2):
            out = work / f"floor-out-{threads}"
            jobs.append(Job(f"unpack floor {threads}",
                            run.wine([str(tools["unpack_floor"]), windows_path(plan),
                                      windows_path(data), windows_path(out), str(threads)]),
                            None, out, True, True))
    return jobs


def windows_tree(manifest: dict[str, str]) -> dict[str, str]:
    """What a tree unpacked on Windows holds, by path in upper case: names
    that differ only in letter case (the Linux headers have some) are one
    file there, which holds what came last in pack order. The pack lists a
    directory's names in byte order, depth first, as the manifest's paths
    sort element by element."""
    tree = {}
    for path in sorted(manifest, key=lambda p: p.encode("utf-8", "surrogateescape").split(b"/")):
        tree[path.upper()] = manifest[path]
    return tree


def verify_windows(job: Job, manifest: dict[str, str]) -> None:
    """Raises RuntimeError unless the tree the job made holds what the
    corpus leaves on Windows."""
    expected = windows_tree(manifest)
    found = {path.upper(): digest for path, digest in tree_digests(job.makes).items()}
    if found != expected:
        differ = sorted(p for p in expected.keys() | found.keys()
                        if expected.get(p) != found.get(p))
        raise RuntimeError(f"{job.name} unpacked a different tree into {job.makes}: "
                           f"{len(differ)} paths differ (first {differ[:3]})")


def body(pack: Path) -> bytes:
    return pack.read_bytes()[VERSION_END:]


def check_pack_bytes(work: Path) -> None:
    """The exe's packs hold the Linux build's bytes, whatever the threads."""
    linux = body(work / "linux.pack")
    for name in ("exe.pack", "exe-1.pack", "linux-1.pack"):
        if body(work / name) != linux:
            raise RuntimeError(f"{name} differs from linux.pack after the version")


def bench_corpus(run: Runner, tools: dict[str, Path], corpus: Path, manifest: dict[str, str],
                 work: Path, runs: int, parts: set[str]) -> dict[str, list[Sample]]:
    remove(work)
    work.mkdir(parents=True)
    write_floor_plan(corpus, work / "floor-plan.txt", work / "floor-data.bin")
    log = work / "stderr.txt"
    if "pack" not in parts:  # the pack that every unpack reads, made once
        measure(run.native([str(tools["linux"]), str(corpus), str(work / "linux.pack"),
                            "quiet"]), log, PACK_SAYS)
    jobs = round_jobs(run, tools, corpus, work, parts)
    samples: dict[str, list[Sample]] = {job.name: [] for job in jobs}
    for round_number in range(runs + 1):
        warm_up = round_number == 0
        print(f"  {corpus.name}: {'warm-up round' if warm_up else f'run {round_number}/{runs}'}",
              file=sys.stderr, flush=True)
        # Each measured round runs the jobs in an order of its own, shuffled
        # the same way on every run of the bench, so that no job always
        # follows the same one (and the removal of the tree it made). An
        # unpack that comes before its pack reads the pack of the round before.
        order = list(jobs)
        if not warm_up:
            random.Random(round_number).shuffle(order)
        for job in order:
            if job.makes:
                remove(job.makes)
            sample = measure(job.command, log, job.says)
            print(f"    {job.name}: {sample.wall:.2f} s", file=sys.stderr, flush=True)
            if job.unpacks:
                if warm_up and job.windows:
                    verify_windows(job, manifest)
                elif warm_up:
                    verify(job, job.makes, manifest)
                remove(job.makes)
            if not warm_up:
                samples[job.name].append(sample)
        if warm_up and "pack" in parts:
            check_pack_bytes(work)
    remove(work)
    return samples


def median(samples: list[Sample], field: str = "wall") -> float:
    return statistics.median(getattr(sample, field) for sample in samples)


def verdict(value: float, limit: float) -> str:
    return f"≤ {limit:.2f}× {'met' if value <= limit else 'NOT met'}"


def corpus_table(name: str, samples: dict[str, list[Sample]], parts: set[str]) -> list[str]:
    wall = {job: median(values) for job, values in samples.items()}
    with_base = any(job.startswith("base ") for job in wall)
    rows = []
    if "pack" in parts:
        cpu = median(samples["linux pack 1"], "cpu")  # the compression's CPU time
        floor = wall["pack floor"]
        rows += [
            ("pack, 1 thread", "pack 1", f"{floor:.2f} s + {cpu:.2f} s CPU", floor + cpu,
             GOAL_PACK),
            ("pack, default threads", "pack default", f"{floor:.2f} s + {cpu:.2f} s CPU ÷ 2",
             floor + cpu / 2, GOAL_PACK),
        ]
    if "unpack" in parts:
        floor_1, floor_2 = wall["unpack floor 1"], wall["unpack floor 2"]
        rows += [
            ("unpack, 1 thread", "unpack 1", "1 thread", floor_1, None),
            ("unpack, 2 threads", "unpack 2", "2 threads", floor_2, None),
            ("unpack, default threads", "unpack default", "2 threads", floor_2, GOAL_UNPACK),
        ]
    base_head = " baseline exe | change |" if with_base else ""
    lines = [f"### {name}", "",
             f"| job | vorna-pack.exe |{base_head} Win32 floor | ratio | goal | Linux build |",
             "|---|---:|" + ("---:|---:|" if with_base else "") + "---:|---:|---|---:|"]
    for job, key, floor_text, floor, limit in rows:
        exe = wall[f"exe {key}"]
        ratio = exe / floor
        base_cells = ""
        if with_base:
            base = wall[f"base {key}"]
            base_cells = f" {base:.2f} s | {exe / base:.2f}× |"
        lines.append(f"| {job} | {exe:.2f} s |{base_cells} {floor_text} = {floor:.2f} s | "
                     f"{ratio:.2f}× | {verdict(ratio, limit) if limit else '–'} | "
                     f"{wall[f'linux {key}']:.2f} s |")
    never_slower = []
    if "pack" in parts:
        never_slower.append(("pack", wall["exe pack default"], wall["exe pack 1"], "1 thread"))
    if "unpack" in parts:
        never_slower += [
            ("unpack", wall["exe unpack default"], wall["exe unpack 1"], "1 thread"),
            ("unpack", wall["exe unpack default"], wall["exe unpack 2"], "2 threads"),
        ]
    lines += ["", "The default against fixed threads: " + "; ".join(
        f"{job} {default / fixed:.2f}× {against} ({verdict(default / fixed, 1.0)})"
        for job, default, fixed, against in never_slower) + "."]
    if "pack" in parts:
        lines.append("The exe's pack bytes after the version equal the Linux build's, with one "
                     "thread and the default.")
    return lines


def start_wine(prefix: Path, processors: str) -> None:
    # The settings every program gets come from scripts/wine-run.
    os.environ["WINEPREFIX"] = str(prefix)
    subprocess.run([str(ROOT / "scripts" / "wine-prefix"), str(prefix), "taskset", "-c",
                    processors], check=True)


def stop_wine() -> None:
    subprocess.run([WINESERVER, "-k"], check=False, stderr=subprocess.DEVNULL)


def commit() -> str:
    return subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"],
                          capture_output=True, text=True).stdout.strip() or "unknown"


def machine_lines(processors: str, start_load: str, commit: str) -> list[str]:
    wine = subprocess.run([WINE64, "--version"], capture_output=True, text=True).stdout.strip()
    end_load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    return [f"- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; "
            f"vorna-pack at commit {commit}; {wine}",
            f"- Pinned to processors {processors} of {os.cpu_count()}; load average "
            f"{start_load} at the start, {end_load} at the end"]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", type=Path, required=True, help="the x86-64 vorna-pack.exe")
    parser.add_argument("--pack-floor", type=Path, required=True, help="pack_floor.exe")
    parser.add_argument("--unpack-floor", type=Path, required=True, help="unpack_floor.exe")
    parser.add_argument("--linux", type=Path, required=True, help="the Linux build's vorna-pack")
    parser.add_argument("--corpus", type=Path, required=True,
                        help="the directory the corpus script filled")
    parser.add_argument("--work", type=Path, required=True,
                        help="scratch directory for the wine prefix, packs and trees")
    parser.add_argument("--runs", type=int, default=3, help="measured rounds (default 3)")
    parser.add_argument("--out", type=Path, help="also write the results here")
    parser.add_argument("--baseline", type=Path,
                        help="another vorna-pack.exe, run in the same rounds, to compare with")
    parser.add_argument("--only", choices=["pack", "unpack"],
                        help="measure packing or unpacking alone, for quick comparisons")
    parser.add_argument("corpora", nargs="*", help="text-web, mixed or both (the default)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    corpora = args.corpora or ["text-web", "mixed"]
    if unknown := set(corpora) - {"text-web", "mixed"}:
        parser.error(f"unknown corpora: {', '.join(sorted(unknown))}")
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < PROCESSORS:
        sys.exit(f"run_bench_windows.py: needs {PROCESSORS} processors, has {len(allowed)}")
    processors = ",".join(str(cpu) for cpu in allowed[:PROCESSORS])
    os.environ.pop("VORNA_PACK_THREADS", None)  # the default is the tool's own
    tools = {"exe": args.exe, "pack_floor": args.pack_floor, "unpack_floor": args.unpack_floor,
             "linux": args.linux}
    if args.baseline:
        tools["base"] = args.baseline
    parts = {args.only} if args.only else {"pack", "unpack"}
    tools = {key: path.resolve() for key, path in tools.items()}
    work = args.work.resolve()
    start_load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    measured = commit()  # the tree the binaries were built from, as the run starts
    lines = []
    # A run stopped from outside still stops its wine server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("run_bench_windows.py: stopped"))
    start_wine(work / "wineprefix", processors)
    try:
        for name in corpora:
            corpus = (args.corpus / name).resolve()
            manifest = read_manifest(args.corpus / f"MANIFEST-{name}.sha256")
            samples = bench_corpus(Runner(processors), tools, corpus, manifest, work / name,
                                   args.runs, parts)
            lines += [""] + corpus_table(name, samples, parts)
    except RuntimeError as failure:
        sys.exit(f"run_bench_windows.py: {failure}")
    finally:
        stop_wine()
    lines = machine_lines(processors, start_load, measured) + [
        f"- Medians of {args.runs} runs after one warm-up round, every command under wine64 "
        "but the Linux build's."] + lines
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        args.out.write_text(text)


if __name__ == "__main__":
    main()
