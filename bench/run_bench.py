#!/usr/bin/env python3
"""Packs and unpacks the benchmark corpora with vorna-pack and its peers.

For each corpus there is one warm-up round, which is not counted, and then
--runs measured rounds. In every round each tool packs the corpus and then
unpacks its own archive, so drift on the machine (other load, cache state,
clock speed) reaches all tools alike. Each command is a child process: its
wall time comes from perf_counter around it, its CPU time (user + sys) from
its rusage through os.wait4, its peak RSS from GNU time (see measure). The
table gives medians, with every figure's ratio to zip -9 (pack) or unzip
(unpack).

The warm-up round also checks each tool's unpacked tree against the
corpus manifest, so the figures are known to come from correct runs.
"""
import argparse
import datetime
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

BENCH_DIR = Path(__file__).resolve().parent
GNU_TIME = "/usr/bin/time"  # the time package, not the shell keyword
MIB = 1024 * 1024

# Goals for vorna-pack, as ratios to zip -9 / unzip and as a memory ceiling.
GOAL_PACK_WALL = 0.5
GOAL_PACK_SIZE = 0.98
GOAL_UNPACK_WALL = 1.0
GOAL_PEAK_RSS_MIB = 64


@dataclass(frozen=True)
class Command:
    argv: list[str]
    cwd: Optional[Path] = None


@dataclass(frozen=True)
class Tool:
    name: str
    slug: str  # names its archive and output directory
    pack: Callable[[Path, Path], Command]  # (corpus, archive)
    unpack: Callable[[Path, Path], Command]  # (archive, dest)
    # vorna-pack exits with 0 whatever happened; its stderr tells success.
    pack_says: Optional[str] = None
    unpack_says: Optional[str] = None


@dataclass(frozen=True)
class Sample:
    wall: float  # seconds
    cpu: float  # seconds, user + sys
    rss: float  # MiB


@dataclass
class Figures:
    pack: list[Sample]
    unpack: list[Sample]
    size: list[int]  # archive bytes


def peer_tools(vorna: Path) -> list[Tool]:
    """The tools in table order; the first is the baseline of every ratio."""
    pyzip = [sys.executable, str(BENCH_DIR / "pyzip.py")]
    return [
        Tool("zip -9 / unzip", "zip",
             pack=lambda src, out: Command(["zip", "-9", "-r", "-q", str(out), "."], cwd=src),
             unpack=lambda arc, dest: Command(["unzip", "-q", str(arc), "-d", str(dest)])),
        Tool("vorna-pack", "vorna",
             pack=lambda src, out: Command([str(vorna), str(src), str(out), "quiet"]),
             unpack=lambda arc, dest: Command([str(vorna), str(arc), str(dest), "quiet"]),
             pack_says=" created successfully\n", unpack_says="\ndone\n"),
        Tool("bsdtar", "bsdtar",
             pack=lambda src, out: Command(["bsdtar", "--format", "zip", "--options",
                                            "zip:compression-level=9", "-cf", str(out),
                                            "-C", str(src), "."]),
             unpack=lambda arc, dest: Command(["bsdtar", "-xf", str(arc), "-C", str(dest)])),
        Tool("Python zipfile", "pyzip",
             pack=lambda src, out: Command(pyzip + ["pack", str(src), str(out)]),
             unpack=lambda arc, dest: Command(pyzip + ["unpack", str(arc), str(dest)])),
    ]


def measure(command: Command, log: Path, says: Optional[str]) -> Sample:
    """Runs one command as a child and returns its wall, CPU and peak RSS.

    The peak RSS comes from GNU time, not from our own wait4: Linux carries
    the forking process's high-water RSS into the child across exec, so a
    child of this driver would never report less than the driver's peak.
    time is a small C program whose children start small. The CPU time from
    wait4 includes time's own, which is a millisecond or so.

    Raises RuntimeError when the command fails, with the tail of its stderr."""
    peak_file = log.with_suffix(".peak")
    argv = [GNU_TIME, "--format", "%M", "--output", str(peak_file)] + command.argv
    os.sync()  # the previous command's writeback is not charged to this one
    with open(log, "w+b") as stderr:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=command.cwd, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=stderr)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        stderr.seek(0)
        text = stderr.read().decode(errors="replace")
    if child.returncode != 0 or (says is not None and says not in text):
        raise RuntimeError(f"{' '.join(command.argv)} failed (exit {child.returncode}):\n"
                           + text[-2000:])
    peak_kib = int(peak_file.read_text().split()[-1])
    return Sample(wall, usage.ru_utime + usage.ru_stime, peak_kib / 1024)


def remove(path: Path) -> None:
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists():
        path.unlink()


def read_manifest(path: Path) -> dict[str, str]:
    """Maps "./relative/path" to its SHA-256, as written by the corpus script."""
    digests = {}
    with open(path, encoding="utf-8", errors="surrogateescape") as lines:
        for line in lines:
            digest, name = line.rstrip("\n").split("  ", 1)
            digests[name] = digest
    return digests


def tree_digests(root: Path) -> dict[str, str]:
    digests = {}
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as data:
                digest = hashlib.file_digest(data, "sha256").hexdigest()
            digests["./" + os.path.relpath(path, root)] = digest
    return digests


def verify(tool: Tool, dest: Path, manifest: dict[str, str]) -> None:
    """Raises RuntimeError unless dest holds exactly the corpus files."""
    found = tree_digests(dest)
    missing = sorted(manifest.keys() - found.keys())
    extra = sorted(found.keys() - manifest.keys())
    differ = sorted(n for n in manifest.keys() & found.keys() if manifest[n] != found[n])
    if missing or extra or differ:
        raise RuntimeError(f"{tool.name} unpacked a different tree into {dest}: "
                           f"{len(missing)} missing (first {missing[:3]}), "
                           f"{len(extra)} extra (first {extra[:3]}), "
                           f"{len(differ)} differ (first {differ[:3]})")


def bench_corpus(corpus: Path, manifest: dict[str, str], tools: list[Tool],
                 work: Path, runs: int) -> dict[str, Figures]:
    remove(work)
    work.mkdir(parents=True)
    log = work / "stderr.txt"
    figures = {tool.slug: Figures([], [], []) for tool in tools}
    for round_number in range(runs + 1):
        warm_up = round_number == 0
        print(f"  {corpus.name}: {'warm-up round' if warm_up else f'run {round_number}/{runs}'}",
              file=sys.stderr, flush=True)
        for tool in tools:
            archive = work / f"{tool.slug}.archive"
            dest = work / f"{tool.slug}-out"
            remove(archive)  # zip would otherwise update an existing archive
            packed = measure(tool.pack(corpus, archive), log, tool.pack_says)
            remove(dest)
            dest.mkdir()  # bsdtar -C needs it to exist; the others accept it
            unpacked = measure(tool.unpack(archive, dest), log, tool.unpack_says)
            print(f"    {tool.name}: pack {packed.wall:.2f} s, unpack {unpacked.wall:.2f} s",
                  file=sys.stderr, flush=True)
            if warm_up:
                verify(tool, dest, manifest)
                continue
            figures[tool.slug].pack.append(packed)
            figures[tool.slug].unpack.append(unpacked)
            figures[tool.slug].size.append(archive.stat().st_size)
    remove(work)
    return figures


def median_sample(samples: list[Sample]) -> Sample:
    return Sample(statistics.median(s.wall for s in samples),
                  statistics.median(s.cpu for s in samples),
                  statistics.median(s.rss for s in samples))


def cell(value: float, base: float, digits: int) -> str:
    ratio = f"{value / base:.2f}×" if base > 0 else "–"
    return f"{value:.{digits}f} ({ratio})"


def describe_corpus(name: str, stats: str) -> str:
    """Turns a STATS.txt line ("files=… dirs=… bytes=… manifest_sha256=…") into words."""
    fields = dict(field.split("=", 1) for field in stats.split())
    return (f"{name}, {int(fields['files']):,} files in {int(fields['dirs']):,} directories, "
            f"{int(fields['bytes']) / 1e6:.2f} MB, manifest digest {fields['manifest_sha256']}")


def corpus_table(description: str, tools: list[Tool], figures: dict[str, Figures]) -> list[str]:
    rows = {t.slug: (median_sample(figures[t.slug].pack), median_sample(figures[t.slug].unpack),
                     statistics.median(figures[t.slug].size)) for t in tools}
    base_pack, base_unpack, base_size = rows[tools[0].slug]
    lines = [f"Corpus: {description}.", "",
             "| tool | pack wall s | pack CPU s | pack peak RSS MiB | output MB "
             "| unpack wall s | unpack CPU s | unpack peak RSS MiB |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for tool in tools:
        pack, unpack, size = rows[tool.slug]
        lines.append(" | ".join([
            f"| {tool.name}",
            cell(pack.wall, base_pack.wall, 2), cell(pack.cpu, base_pack.cpu, 2),
            cell(pack.rss, base_pack.rss, 1), cell(size / 1e6, base_size / 1e6, 2),
            cell(unpack.wall, base_unpack.wall, 2), cell(unpack.cpu, base_unpack.cpu, 2),
            cell(unpack.rss, base_unpack.rss, 1)]) + " |")
    pack, unpack, size = rows["vorna"]
    lines += ["", goals_line(pack, unpack, size, base_pack, base_unpack, base_size)]
    return lines


def goals_line(pack: Sample, unpack: Sample, size: float,
               base_pack: Sample, base_unpack: Sample, base_size: float) -> str:
    def goal(what: str, value: float, limit: float, unit: str, digits: int = 2) -> str:
        verdict = "met" if value <= limit else "NOT met"
        return f"{what} {value:.{digits}f}{unit} (≤ {limit}{unit}) {verdict}"

    return "Goals for vorna-pack: " + "; ".join([
        goal("pack wall", pack.wall / base_pack.wall, GOAL_PACK_WALL, "× zip -9"),
        goal("output", size / base_size, GOAL_PACK_SIZE, "× zip -9"),
        goal("unpack wall", unpack.wall / base_unpack.wall, GOAL_UNPACK_WALL, "× unzip"),
        goal("pack peak RSS", pack.rss, GOAL_PEAK_RSS_MIB, " MiB", 1),
        goal("unpack peak RSS", unpack.rss, GOAL_PEAK_RSS_MIB, " MiB", 1),
    ]) + "."


def output_line(argv: list[str], holding: str = "") -> str:
    """The first line of argv's output that holds the given text."""
    try:
        result = subprocess.run(argv, capture_output=True, text=True, errors="replace")
    except OSError:
        return "unknown"
    lines = [line.strip() for line in (result.stdout + result.stderr).splitlines()]
    return next((line for line in lines if line and holding in line), "unknown")


def cpu_model() -> str:
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def memory_gib() -> float:
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) / MIB
    return 0.0


def disk_of(path: Path) -> str:
    """The block device and file system that hold path, as far as sysfs tells."""
    try:
        device = os.stat(path).st_dev
        block = Path(f"/sys/dev/block/{os.major(device)}:{os.minor(device)}").resolve()
        if (block / "partition").exists():
            block = block.parent
        size_gib = int((block / "size").read_text()) * 512 / (1024 * MIB)
        driver = os.path.basename(os.readlink(block / "device" / "driver"))
        rotational = (block / "queue" / "rotational").read_text().strip() == "1"
        description = (f"{block.name} ({driver}, {size_gib:.0f} GiB, "
                       f"{'rotational' if rotational else 'non-rotational'} as the kernel reports it")
    except OSError:
        return "unknown"
    real = os.path.realpath(path)
    mounts = [line.split() for line in Path("/proc/mounts").read_text().splitlines()]
    holding = [m for m in mounts if real == m[1] or real.startswith(m[1].rstrip("/") + "/")]
    if holding:
        description += f", {max(holding, key=lambda m: len(m[1]))[2]}"
    return description + ")"


def machine_lines(work: Path, vorna: Path) -> list[str]:
    commit = output_line(["git", "-C", str(BENCH_DIR.parent), "describe", "--always", "--dirty"])
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    return [
        f"Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"Machine: {os.cpu_count()} cores, {cpu_model()}, {memory_gib():.1f} GiB memory, "
        f"disk {disk_of(work)}; {platform.system()} {platform.release()}; "
        f"load average at start {load}",
        f"Tools: vorna-pack at commit {commit}; {output_line(['zip', '-v'], 'This is Zip')}; "
        f"{output_line(['unzip', '-v'], 'UnZip')}; {output_line(['bsdtar', '--version'])}; "
        f"Python {platform.python_version()}",
    ]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vorna-pack", type=Path, required=True, help="the binary to measure")
    parser.add_argument("--corpus", type=Path, required=True,
                        help="the directory the corpus script filled")
    parser.add_argument("--work", type=Path, required=True,
                        help="scratch directory for archives and unpacked trees")
    parser.add_argument("--runs", type=int, default=5, help="measured rounds (default 5)")
    parser.add_argument("--out", type=Path, help="also write the results here")
    parser.add_argument("corpora", nargs="*", help="text-web, mixed or both (the default)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    corpora = args.corpora or ["text-web", "mixed"]
    if unknown := set(corpora) - {"text-web", "mixed"}:
        parser.error(f"unknown corpora: {', '.join(sorted(unknown))}")

    vorna = args.vorna_pack.resolve()
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    stats = dict(line.split(" ", 1)
                 for line in (args.corpus / "STATS.txt").read_text().splitlines() if line)
    tools = peer_tools(vorna)
    # Shaped to be pasted below the README's "Performance" heading.
    lines = [f"- {line}" for line in machine_lines(work, vorna)]
    lines += [f"- Medians of {args.runs} runs after one warm-up round; "
              "each cell is the figure and its ratio to zip -9 (pack) or unzip (unpack).",
              "- Output MB are 10^6 bytes; RSS MiB are 2^20 bytes."]
    try:
        for name in corpora:
            corpus = (args.corpus / name).resolve()
            manifest = read_manifest(args.corpus / f"MANIFEST-{name}.sha256")
            figures = bench_corpus(corpus, manifest, tools, work / name, args.runs)
            description = describe_corpus(name, stats[name])
            lines += ["", f"### {name}", ""] + corpus_table(description, tools, figures)
    except RuntimeError as failure:
        sys.exit(f"run_bench.py: {failure}")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        args.out.write_text(text)


if __name__ == "__main__":
    main()
