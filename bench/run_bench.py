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

# Goals for vorna-pack: pack wall and output as ratios to zip -9, unpack
# wall as a ratio to the fastest peer, re-pack wall as a ratio to the proof
# floor and, on text-web, to zip's update of its own archive, and a memory
# ceiling.
GOAL_PACK_WALL = 0.5
GOAL_PACK_SIZE = 1.00
GOAL_UNPACK_WALL = 0.8
GOAL_REPACK_FLOOR = 1.25
GOAL_REPACK_ZIP = {"text-web": 1.4}
GOAL_PEAK_RSS_MIB = 64
# Reading one small entry as an application does, a whole process from
# start to exit: wall as a ratio to unzip -p of the same entry, and a memory
# ceiling of its own, which also holds for writing a large entry out.
GOAL_READ_WALL = 0.5
GOAL_READ_RSS_MIB = 16
# Each round reads the small entry this many times with each tool: one read
# takes milliseconds, so single samples would be mostly noise.
READS_PER_ROUND = 10
# The entry read is the middle one, in name order, of the files up to this
# size whose names unzip takes literally (no wildcard characters).
READ_ENTRY_MOST_BYTES = 16 * 1024
# The large entry written out: mixed's file of random bytes, stored as it is.
LARGE_ENTRY = "big/random-100MiB.bin"

# Many tiny files: what handing entries between threads costs. The tree has
# TINY_FILES files of a few bytes each, TINY_PER_DIRECTORY to a directory;
# vorna-pack unpacks it with one thread, its default number and 64. Goals:
# wall time as a ratio to one thread's.
TINY_FILES = 100_000
TINY_PER_DIRECTORY = 1000
TINY_THREADS = [("1 thread", "1"), ("default", None), ("64 threads", "64")]
GOAL_TINY_DEFAULT_WALL = 1.0
GOAL_TINY_MANY_WALL = 1.1

# A million small files (make_corpus.py --million), 1,000 to a folder, named
# like \d0000\f0000000.txt: what the packer, the re-pack and the unpacker
# hold per entry. Goals: peak RSS of pack and unpack within the central
# directory's size and MILLION_HEADROOM_MIB, of the re-pack, which holds the
# earlier pack's directory beside the new one, within twice that size and
# the same headroom. Each command takes many seconds: at most MILLION_RUNS
# measured rounds.
MILLION_FILES = 1_000_000
MILLION_PER_DIRECTORY = 1000
MILLION_HEADROOM_MIB = 32
MILLION_RUNS = 3

# The three edits a re-pack round makes to its copy of the corpus.
ADDED_NAME = "./bench-added.txt"
ADDED_BYTES = b"".join(b"line %06d added by the benchmark\n" % i for i in range(4096))
CHANGED_TAIL = b"\nchanged by the benchmark\n"


@dataclass(frozen=True)
class Command:
    argv: list[str]
    cwd: Optional[Path] = None


# The processors --cpus chose, which this driver and so every command it
# starts keeps to; empty: wherever the system runs them.
PINNED: list[int] = []


@dataclass(frozen=True)
class Tool:
    name: str
    slug: str  # names its archive and output directory
    # (corpus, archive); None for a row that only unpacks
    pack: Optional[Callable[[Path, Path], Command]]
    # (source, dest): the source is the archive of `unpacks` or, when that is
    # None, the corpus itself
    unpack: Callable[[Path, Path], Command]
    unpacks: Optional[str] = None  # slug of the tool whose archive is unpacked
    # vorna-pack exits with 0 whatever happened; its stderr tells success.
    pack_says: Optional[str] = None
    unpack_says: Optional[str] = None
    peer: bool = True  # counts as a peer for the unpack goal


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


def then_sync(argv: list[str]) -> Command:
    """argv followed by sync, so that the wall time includes the writeback."""
    return Command(["sh", "-c", '"$@" && sync', "sh"] + argv)


def bsdtar_extract(arc: Path, dest: Path) -> list[str]:
    return ["bsdtar", "-xf", str(arc), "-C", str(dest)]


def peer_tools(vorna: Path) -> list[Tool]:
    """The tools in table order; the first is the baseline of every ratio."""
    pyzip = [sys.executable, str(BENCH_DIR / "pyzip.py")]
    return [
        Tool("zip -9 / unzip", "zip",
             pack=lambda src, out: Command(["zip", "-9", "-r", "-q", str(out), "."], cwd=src),
             unpack=lambda arc, dest: Command(["unzip", "-q", str(arc), "-d", str(dest)]),
             unpacks="zip"),
        Tool("vorna-pack", "vorna",
             pack=lambda src, out: Command([str(vorna), str(src), str(out), "quiet"]),
             unpack=lambda arc, dest: Command([str(vorna), str(arc), str(dest), "quiet"]),
             unpacks="vorna", pack_says=" created successfully\n", unpack_says="\ndone\n",
             peer=False),
        Tool("bsdtar", "bsdtar",
             pack=lambda src, out: Command(["bsdtar", "--format", "zip", "--options",
                                            "zip:compression-level=9", "-cf", str(out),
                                            "-C", str(src), "."]),
             unpack=lambda arc, dest: Command(bsdtar_extract(arc, dest)),
             unpacks="bsdtar"),
        Tool("Python zipfile", "pyzip",
             pack=lambda src, out: Command(pyzip + ["pack", str(src), str(out)]),
             unpack=lambda arc, dest: Command(pyzip + ["unpack", str(arc), str(dest)]),
             unpacks="pyzip"),
        # A durable peer: vorna-pack's unpack ends with every file on stable
        # storage, which bsdtar alone does not wait for.
        Tool("bsdtar -xf, then sync", "bsdtar-sync", pack=None,
             unpack=lambda arc, dest: then_sync(bsdtar_extract(arc, dest)), unpacks="bsdtar"),
        # The floor: copying the tree itself, durably, with nothing to decode.
        Tool("floor: cp -r, then sync", "floor", pack=None,
             unpack=lambda corpus, dest: then_sync(["cp", "-r", f"{corpus}/.", str(dest)]),
             peer=False),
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
            packed = None
            if tool.pack:
                remove(archive)  # zip would otherwise update an existing archive
                packed = measure(tool.pack(corpus, archive), log, tool.pack_says)
            source = work / f"{tool.unpacks}.archive" if tool.unpacks else corpus
            dest = work / f"{tool.slug}-out"
            remove(dest)
            dest.mkdir()  # bsdtar -C needs it to exist; the others accept it
            unpacked = measure(tool.unpack(source, dest), log, tool.unpack_says)
            packed_text = f"pack {packed.wall:.2f} s, " if packed else ""
            print(f"    {tool.name}: {packed_text}unpack {unpacked.wall:.2f} s",
                  file=sys.stderr, flush=True)
            if warm_up:
                verify(tool, dest, manifest)
            else:
                figures[tool.slug].unpack.append(unpacked)
                if packed:
                    figures[tool.slug].pack.append(packed)
                    figures[tool.slug].size.append(archive.stat().st_size)
            remove(dest)
    remove(work)
    return figures


def pack_once(corpus: Path, tools: list[Tool], slugs: list[str], work: Path,
              suffix: str) -> Path:
    """Empties work, packs the corpus there with the tool of each slug into
    work/<slug>.<suffix>, and returns the log file for later commands."""
    remove(work)
    work.mkdir(parents=True)
    log = work / "stderr.txt"
    by_slug = {tool.slug: tool for tool in tools}
    for slug in slugs:
        tool = by_slug[slug]
        measure(tool.pack(corpus, work / f"{slug}.{suffix}"), log, tool.pack_says)
    return log


@dataclass(frozen=True)
class Updater:
    """A tool that brings an archive of the corpus up to date with an edited copy."""
    name: str
    slug: str
    update: Callable[[Path, Path], Command]  # (edited tree, archive to update)
    says: Optional[str] = None


def repack_tools(vorna: Path) -> list[Updater]:
    """The re-pack rows; the first is the baseline of every ratio."""
    return [
        # -FS updates changed files, adds new ones and drops deleted ones:
        # the same three edits the re-pack has to make.
        Updater("zip -9 -FS", "zip",
                update=lambda src, arc: Command(["zip", "-9", "-FS", "-r", "-q", str(arc), "."],
                                                cwd=src)),
        Updater("vorna-pack", "vorna",
                update=lambda src, arc: Command([str(vorna), str(src), str(arc), "quiet"]),
                says=" created successfully\n"),
    ]


def edit_tree(tree: Path, manifest: dict[str, str]) -> dict[str, str]:
    """Changes one file, removes another and adds a third; returns the new manifest."""
    names = sorted(manifest)
    changed, removed = names[len(names) // 2], names[len(names) // 3]
    with open(tree / changed, "ab") as data:
        data.write(CHANGED_TAIL)
    (tree / removed).unlink()
    (tree / ADDED_NAME).write_bytes(ADDED_BYTES)
    edited = dict(manifest)
    del edited[removed]
    with open(tree / changed, "rb") as data:
        edited[changed] = hashlib.file_digest(data, "sha256").hexdigest()
    edited[ADDED_NAME] = hashlib.sha256(ADDED_BYTES).hexdigest()
    return edited


@dataclass
class RepackFigures:
    samples: dict[str, list[Sample]]  # by updater slug
    sizes: dict[str, list[int]]
    floor: list[Sample]  # the proof floor, over vorna-pack's first archive
    body_matches: bool = True  # vorna-pack's re-packed body equals a fresh pack's


# The proof floor's row in the re-pack table.
FLOOR_ROW = "floor: read files, inflate entries, all cores"


def bench_repack(corpus: Path, manifest: dict[str, str], tools: list[Tool],
                 updaters: list[Updater], proof_floor: Path, work: Path,
                 runs: int) -> RepackFigures:
    """Packs the corpus once with each updater's tool, then in every round
    edits a fresh copy of the corpus and times each tool's update of a copy
    of its first archive, and the proof floor over vorna-pack's first
    archive. The warm-up round checks every updated archive unpacks to the
    edited tree, and vorna-pack's body against a fresh pack of that tree."""
    log = pack_once(corpus, tools, [u.slug for u in updaters], work, "first")
    by_slug = {tool.slug: tool for tool in tools}
    figures = RepackFigures({u.slug: [] for u in updaters}, {u.slug: [] for u in updaters}, [])
    tree = work / "tree"
    plan = work / "floor.plan"
    for round_number in range(runs + 1):
        warm_up = round_number == 0
        print(f"  {corpus.name} re-pack: {'warm-up round' if warm_up else f'run {round_number}/{runs}'}",
              file=sys.stderr, flush=True)
        remove(tree)
        # -a keeps the modification times, which tell the tools what changed.
        subprocess.run(["cp", "-a", f"{corpus}/.", str(tree)], check=True)
        edited = edit_tree(tree, manifest)
        if warm_up:
            # The same edits make the same tree every round: planned once.
            subprocess.run([sys.executable, str(BENCH_DIR / "floor_plan.py"), str(tree),
                            str(work / "vorna.first"), str(plan)], check=True)
        floor = measure(Command([str(proof_floor), str(work / "vorna.first"), str(plan)]), log,
                        None)
        print(f"    {FLOOR_ROW}: {floor.wall:.2f} s", file=sys.stderr, flush=True)
        if not warm_up:
            figures.floor.append(floor)
        for updater in updaters:
            archive = work / f"{updater.slug}.archive"
            shutil.copyfile(work / f"{updater.slug}.first", archive)
            sample = measure(updater.update(tree, archive), log, updater.says)
            print(f"    {updater.name}: re-pack {sample.wall:.2f} s", file=sys.stderr, flush=True)
            if warm_up:
                tool = by_slug[updater.slug]
                dest = work / "check"
                remove(dest)
                dest.mkdir()
                measure(tool.unpack(archive, dest), log, tool.unpack_says)
                verify(tool, dest, edited)
                remove(dest)
            else:
                figures.samples[updater.slug].append(sample)
                figures.sizes[updater.slug].append(archive.stat().st_size)
        if warm_up:
            fresh = work / "fresh.archive"
            vorna = by_slug["vorna"]
            measure(vorna.pack(tree, fresh), log, vorna.pack_says)
            frame = 25  # magic and version: the body and trailer follow
            figures.body_matches = (fresh.read_bytes()[frame:] ==
                                    (work / "vorna.archive").read_bytes()[frame:])
            remove(fresh)
    remove(work)
    return figures


@dataclass(frozen=True)
class Reader:
    """A tool that writes one entry of an archive to standard output."""
    name: str
    slug: str  # of the tool whose archive it reads
    read: Callable[[Path, str], Command]  # (archive, entry name with "/" separators)
    ours: bool = False  # one of vorna-pack's readers, which the goals are for


def read_tools(embed_reader: Optional[Path], c_reader: Optional[Path]) -> list[Reader]:
    """The read rows; the first is the baseline of every ratio. The version
    held is 0 for vorna-pack's readers: any pack is newer."""
    readers = [Reader("unzip -p", "zip",
                      read=lambda arc, name: Command(["unzip", "-p", str(arc), name]))]
    for name, program in (("embed-reader", embed_reader), ("c-reader", c_reader)):
        if program:
            readers.append(Reader(name, "vorna", ours=True,
                                  read=lambda arc, entry, program=program:
                                  Command([str(program), str(arc), "0", entry])))
    return readers


def read_entry_name(corpus: Path, manifest: dict[str, str]) -> str:
    """The small file whose entry the read rows read, "/"-separated."""
    small = sorted(name[2:] for name in manifest
                   if not any(c in name for c in "*?[]\\")
                   and (corpus / name).stat().st_size <= READ_ENTRY_MOST_BYTES)
    return small[len(small) // 2]


@dataclass
class ReadFigures:
    name: str
    size: int  # bytes of the entry
    reads: int  # per round and reader
    samples: dict[str, list[Sample]]  # by reader name


def file_digest(path: Path) -> str:
    with open(path, "rb") as data:
        return hashlib.file_digest(data, "sha256").hexdigest()


def written(command: Command) -> tuple[int, str]:
    """The size and SHA-256 of what the command writes to standard output,
    taken as it streams. Raises RuntimeError when the command fails."""
    digest = hashlib.sha256()
    size = 0
    with subprocess.Popen(command.argv, cwd=command.cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as child:
        for chunk in iter(lambda: child.stdout.read(MIB), b""):
            digest.update(chunk)
            size += len(chunk)
    if child.returncode != 0:
        raise RuntimeError(f"{' '.join(command.argv)} failed (exit {child.returncode})")
    return size, digest.hexdigest()


def bench_read(corpus: Path, tools: list[Tool], readers: list[Reader], work: Path, runs: int,
               entries: list[tuple[str, int]]) -> list[ReadFigures]:
    """Packs the corpus once with each reader's tool, then in every round
    times each reader writing each of `entries` (a "/"-separated name and
    how many times a round) to standard output. The warm-up round checks
    the bytes each reader writes against the file."""
    log = pack_once(corpus, tools, sorted({r.slug for r in readers}), work, "archive")
    all_figures = [ReadFigures(name, (corpus / name).stat().st_size, reads,
                               {r.name: [] for r in readers}) for name, reads in entries]
    for round_number in range(runs + 1):
        warm_up = round_number == 0
        print(f"  {corpus.name} read: {'warm-up round' if warm_up else f'run {round_number}/{runs}'}",
              file=sys.stderr, flush=True)
        for figures in all_figures:
            for _ in range(figures.reads):
                for reader in readers:
                    sample = measure(reader.read(work / f"{reader.slug}.archive", figures.name),
                                     log, None)
                    if not warm_up:
                        figures.samples[reader.name].append(sample)
            if warm_up:
                expected = (figures.size, file_digest(corpus / figures.name))
                for reader in readers:
                    size, digest = written(reader.read(work / f"{reader.slug}.archive",
                                                       figures.name))
                    if (size, digest) != expected:
                        raise RuntimeError(f"{reader.name} wrote {size:,} bytes for {figures.name} "
                                           f"that are not the file's {figures.size:,}")
    remove(work)
    return all_figures


def read_table(readers: list[Reader], figures: ReadFigures) -> list[str]:
    """The table of one entry's reads; for a small entry with a goal for the
    wall time, for a large one only for the memory."""
    rows = {r.name: median_sample(figures.samples[r.name]) for r in readers}
    base = rows[readers[0].name]
    small = figures.size <= READ_ENTRY_MOST_BYTES
    if small:
        lines = [f"Read one small entry, {figures.name} ({figures.size:,} bytes), to standard "
                 "output, a whole process from start to exit, from each tool's archive; "
                 f"medians of {figures.reads} reads per round."]
    else:
        lines = [f"Write one large entry, {figures.name} ({figures.size:,} bytes), to "
                 "standard output, from each tool's archive; one read per round."]
    lines += ["", "| tool | read wall ms | read CPU ms | read peak RSS MiB |",
              "|---|---:|---:|---:|"]
    for reader in readers:
        sample = rows[reader.name]
        lines.append(" | ".join([
            f"| {reader.name}", cell(sample.wall * 1000, base.wall * 1000, 1),
            cell(sample.cpu * 1000, base.cpu * 1000, 1), cell(sample.rss, base.rss, 1)]) + " |")
    for reader in (r for r in readers if r.ours):
        sample = rows[reader.name]
        goals = [goal("read wall", sample.wall / base.wall, GOAL_READ_WALL, "×",
                      against=f" {readers[0].name}")] if small else []
        goals += [goal("peak RSS", sample.rss, GOAL_READ_RSS_MIB, " MiB", 1),
                  "bytes written equal to the file: checked"]
        lines += ["", f"Goals for {reader.name}: " + "; ".join(goals) + "."]
    return lines


def repack_table(corpus: str, updaters: list[Updater], figures: RepackFigures) -> list[str]:
    rows = {u.slug: (median_sample(figures.samples[u.slug]),
                     statistics.median(figures.sizes[u.slug])) for u in updaters}
    base, base_size = rows[updaters[0].slug]
    floor = median_sample(figures.floor)
    lines = ["Re-pack after changing one file, adding one and removing one; each tool "
             "updates its own archive of the corpus.", "",
             "| tool | re-pack wall s | re-pack CPU s | re-pack peak RSS MiB | output MB |",
             "|---|---:|---:|---:|---:|"]
    for updater in updaters:
        sample, size = rows[updater.slug]
        lines.append(" | ".join([
            f"| {updater.name}", cell(sample.wall, base.wall, 2), cell(sample.cpu, base.cpu, 2),
            cell(sample.rss, base.rss, 1), cell(size / 1e6, base_size / 1e6, 2)]) + " |")
    lines.append(" | ".join([
        f"| {FLOOR_ROW}", cell(floor.wall, base.wall, 2), cell(floor.cpu, base.cpu, 2),
        cell(floor.rss, base.rss, 1), "–"]) + " |")
    vorna, _ = rows["vorna"]
    body = ("body equal to a fresh pack's: yes" if figures.body_matches
            else "body equal to a fresh pack's: NO")
    goals = [goal("re-pack wall", vorna.wall / floor.wall, GOAL_REPACK_FLOOR, "×",
                  against=" the floor")]
    if corpus in GOAL_REPACK_ZIP:
        goals.append(goal("re-pack wall", vorna.wall / base.wall, GOAL_REPACK_ZIP[corpus], "×",
                          against=f" {updaters[0].name}"))
    goals += [goal("peak RSS", vorna.rss, GOAL_PEAK_RSS_MIB, " MiB", 1),
              "unpacked tree equal to the edited tree: checked", body]
    lines += ["", "Goals for vorna-pack's re-pack: " + "; ".join(goals) + "."]
    return lines


def make_tiny_tree(root: Path) -> dict[str, str]:
    """Fills root with the tiny-files tree and returns its manifest."""
    manifest = {}
    for i in range(TINY_FILES):
        name = f"./d{i // TINY_PER_DIRECTORY:03}/f{i % TINY_PER_DIRECTORY:03}.txt"
        content = f"{i}\n".encode()
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        manifest[name] = hashlib.sha256(content).hexdigest()
    return manifest


def tiny_unpack(vorna: Path, threads: Optional[str], arc: Path, dest: Path) -> Command:
    """vorna-pack's unpack with VORNA_PACK_THREADS set to threads, or unset."""
    setting = ["-u", "VORNA_PACK_THREADS"] if threads is None else [f"VORNA_PACK_THREADS={threads}"]
    return Command(["env"] + setting + [str(vorna), str(arc), str(dest), "quiet"])


def bench_tiny(vorna: Path, tree: Path, manifest: dict[str, str], work: Path,
               runs: int) -> dict[str, list[Sample]]:
    """Packs the tiny-files tree once, then in every round times its unpack
    with each thread setting. The warm-up round checks each unpacked tree."""
    remove(work)
    work.mkdir(parents=True)
    log = work / "stderr.txt"
    archive = work / "tiny.archive"
    measure(Command([str(vorna), str(tree), str(archive), "quiet"]), log, " created successfully\n")
    samples = {label: [] for label, _ in TINY_THREADS}
    for round_number in range(runs + 1):
        warm_up = round_number == 0
        print(f"  tiny files: {'warm-up round' if warm_up else f'run {round_number}/{runs}'}",
              file=sys.stderr, flush=True)
        for label, threads in TINY_THREADS:
            dest = work / "out"
            remove(dest)
            sample = measure(tiny_unpack(vorna, threads, archive, dest), log, "\ndone\n")
            print(f"    vorna-pack, {label}: unpack {sample.wall:.2f} s", file=sys.stderr, flush=True)
            if warm_up:
                found = tree_digests(dest)
                if found != manifest:
                    raise RuntimeError(f"vorna-pack, {label}, unpacked a different tiny-files tree")
            else:
                samples[label].append(sample)
            remove(dest)
    remove(work)
    return samples


def tiny_table(samples: dict[str, list[Sample]]) -> list[str]:
    rows = {label: median_sample(samples[label]) for label, _ in TINY_THREADS}
    base = rows[TINY_THREADS[0][0]]
    lines = [f"Unpack a tree of {TINY_FILES:,} files of a few bytes each, "
             f"{TINY_PER_DIRECTORY:,} to a directory, with vorna-pack's threads set by "
             "VORNA_PACK_THREADS; ratios to one thread.", "",
             "| threads | unpack wall s | unpack CPU s | unpack peak RSS MiB |",
             "|---|---:|---:|---:|"]
    for label, _ in TINY_THREADS:
        sample = rows[label]
        lines.append(" | ".join([
            f"| {label}", cell(sample.wall, base.wall, 2), cell(sample.cpu, base.cpu, 2),
            cell(sample.rss, base.rss, 1)]) + " |")
    lines += ["", "Goals for vorna-pack on many tiny files: " + "; ".join([
        goal("default wall", rows["default"].wall / base.wall, GOAL_TINY_DEFAULT_WALL, "×",
             against=" one thread"),
        goal("64 threads wall", rows["64 threads"].wall / base.wall, GOAL_TINY_MANY_WALL, "×",
             against=" one thread"),
        "unpacked trees equal to the packed one: checked"]) + "."]
    return lines


def central_directory_size(pack: Path) -> int:
    """The size of the central directory of a pack's ZIP body, as its end
    records give it: the zip64 record's when there is one."""
    trailer = 8  # the body's length after the body
    with open(pack, "rb") as data:
        data.seek(-(trailer + 22 + 20), os.SEEK_END)
        tail = data.read(20 + 22)
        locator, end = tail[:20], tail[20:]
        if end[:4] != b"PK\x05\x06":
            raise RuntimeError(f"{pack}: no end of central directory record")
        size = int.from_bytes(end[12:16], "little")
        if locator[:4] != b"PK\x06\x07" or size != 0xFFFFFFFF:
            return size
        body_start = 17 + 8  # magic and version
        data.seek(body_start + int.from_bytes(locator[8:16], "little"))
        record = data.read(56)
        if record[:4] != b"PK\x06\x06":
            raise RuntimeError(f"{pack}: no zip64 end of central directory record")
        return int.from_bytes(record[40:48], "little")


def check_million_tree(root: Path) -> None:
    """Raises RuntimeError unless root holds the million files, each with
    its number as its content (make_corpus.py --million)."""
    found = 0
    for directory, _, files in os.walk(root):
        for name in files:
            content = Path(directory, name).read_bytes()
            if content != f"{int(name[1:-4])}\n".encode():
                raise RuntimeError(f"{directory}/{name}: unpacked as {content[:20]!r}")
            found += 1
    if found != MILLION_FILES:
        raise RuntimeError(f"{root}: {found:,} files unpacked, not {MILLION_FILES:,}")


@dataclass
class MillionFigures:
    samples: dict[str, list[Sample]]  # by step: pack, re-pack, unpack
    directory: int = 0  # bytes of the pack's central directory


MILLION_STEPS = ["pack", "re-pack", "unpack"]


def bench_million(vorna: Path, tree: Path, work: Path, runs: int) -> MillionFigures:
    """In every round packs the million-files tree, packs it again over that
    pack, and unpacks the pack. The warm-up round checks the unpacked tree."""
    remove(work)
    work.mkdir(parents=True)
    log = work / "stderr.txt"
    pack = work / "million.pak"
    dest = work / "out"
    figures = MillionFigures({step: [] for step in MILLION_STEPS})
    for round_number in range(runs + 1):
        warm_up = round_number == 0
        print(f"  a million files: {'warm-up round' if warm_up else f'run {round_number}/{runs}'}",
              file=sys.stderr, flush=True)
        remove(pack)
        samples = {"pack": measure(Command([str(vorna), str(tree), str(pack), "quiet"]), log,
                                   " created successfully\n")}
        # Over the pack just made: the earlier pack's directory is held too.
        samples["re-pack"] = measure(Command([str(vorna), str(tree), str(pack), "quiet"]), log,
                                     " created successfully\n")
        remove(dest)
        samples["unpack"] = measure(Command([str(vorna), str(pack), str(dest), "quiet"]), log,
                                    "\ndone\n")
        print("    " + ", ".join(f"{step} {samples[step].wall:.1f} s" for step in MILLION_STEPS),
              file=sys.stderr, flush=True)
        if warm_up:
            check_million_tree(dest)
            figures.directory = central_directory_size(pack)
        else:
            for step in MILLION_STEPS:
                figures.samples[step].append(samples[step])
        remove(dest)
    remove(work)
    return figures


def million_table(figures: MillionFigures) -> list[str]:
    directory_mib = figures.directory / MIB
    limits = {"pack": directory_mib + MILLION_HEADROOM_MIB,
              "re-pack": 2 * directory_mib + MILLION_HEADROOM_MIB,
              "unpack": directory_mib + MILLION_HEADROOM_MIB}
    lines = [f"Pack a tree of {MILLION_FILES:,} files of a few bytes each, "
             f"{MILLION_PER_DIRECTORY:,} to a folder (names like \\d0000\\f0000000.txt), "
             "pack it again over that pack, and unpack it. The pack's central directory "
             f"takes {directory_mib:.1f} MiB ({figures.directory:,} bytes).", "",
             "| step | wall s | CPU s | peak RSS MiB | RSS goal MiB |",
             "|---|---:|---:|---:|---:|"]
    rows = {step: median_sample(figures.samples[step]) for step in MILLION_STEPS}
    for step in MILLION_STEPS:
        sample = rows[step]
        lines.append(f"| {step} | {sample.wall:.2f} | {sample.cpu:.2f} | {sample.rss:.1f} "
                     f"| ≤ {limits[step]:.1f} |")
    lines += ["", "Goals for vorna-pack on a million files: " + "; ".join(
        [goal(f"{step} peak RSS", rows[step].rss, limits[step], " MiB", 1)
         for step in MILLION_STEPS] + ["unpacked tree equal to the packed one: checked"]) + "."]
    return lines


def median_sample(samples: list[Sample]) -> Optional[Sample]:
    if not samples:
        return None
    return Sample(statistics.median(s.wall for s in samples),
                  statistics.median(s.cpu for s in samples),
                  statistics.median(s.rss for s in samples))


def cell(value: Optional[float], base: float, digits: int) -> str:
    if value is None:
        return "–"
    ratio = f"{value / base:.2f}×" if base > 0 else "–"
    return f"{value:.{digits}f} ({ratio})"


def describe_corpus(name: str, stats: str) -> str:
    """Turns a STATS.txt line ("files=… dirs=… bytes=… manifest_sha256=…") into words."""
    fields = dict(field.split("=", 1) for field in stats.split())
    return (f"{name}, {int(fields['files']):,} files in {int(fields['dirs']):,} directories, "
            f"{int(fields['bytes']) / 1e6:.2f} MB, manifest digest {fields['manifest_sha256']}")


def corpus_table(description: str, tools: list[Tool], figures: dict[str, Figures]) -> list[str]:
    rows = {t.slug: (median_sample(figures[t.slug].pack), median_sample(figures[t.slug].unpack),
                     statistics.median(figures[t.slug].size) if figures[t.slug].size else None)
            for t in tools}
    base_pack, base_unpack, base_size = rows[tools[0].slug]
    lines = [f"Corpus: {description}.", "",
             "| tool | pack wall s | pack CPU s | pack peak RSS MiB | output MB "
             "| unpack wall s | unpack CPU s | unpack peak RSS MiB |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for tool in tools:
        pack, unpack, size = rows[tool.slug]
        lines.append(" | ".join([
            f"| {tool.name}",
            cell(pack and pack.wall, base_pack.wall, 2), cell(pack and pack.cpu, base_pack.cpu, 2),
            cell(pack and pack.rss, base_pack.rss, 1),
            cell(size and size / 1e6, base_size / 1e6, 2),
            cell(unpack.wall, base_unpack.wall, 2), cell(unpack.cpu, base_unpack.cpu, 2),
            cell(unpack.rss, base_unpack.rss, 1)]) + " |")
    pack, unpack, size = rows["vorna"]
    fastest = min((t for t in tools if t.peer), key=lambda t: rows[t.slug][1].wall)
    lines += ["", "Goals for vorna-pack: " + "; ".join([
        goal("pack wall", pack.wall / base_pack.wall, GOAL_PACK_WALL, "×", against=" zip -9"),
        goal("output", size / base_size, GOAL_PACK_SIZE, "×", against=" zip -9"),
        goal("unpack wall", unpack.wall / rows[fastest.slug][1].wall, GOAL_UNPACK_WALL, "×",
             against=f" the fastest peer, {fastest.name},"),
        goal("pack peak RSS", pack.rss, GOAL_PEAK_RSS_MIB, " MiB", 1),
        goal("unpack peak RSS", unpack.rss, GOAL_PEAK_RSS_MIB, " MiB", 1),
    ]) + "."]
    return lines


def goal(what: str, value: float, limit: float, unit: str, digits: int = 2,
         against: str = "") -> str:
    """"pack wall 0.48× zip -9 (≤ 0.50×) met" and the like."""
    verdict = "met" if value <= limit else "NOT met"
    return f"{what} {value:.{digits}f}{unit}{against} (≤ {limit:.{digits}f}{unit}) {verdict}"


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
    pinned = (f" (every command run on processors {','.join(map(str, PINNED))} only)"
              if PINNED else "")
    return [
        f"Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"Machine: {os.cpu_count()} cores{pinned}, {cpu_model()}, {memory_gib():.1f} GiB "
        f"memory, disk {disk_of(work)}; {platform.system()} {platform.release()}; "
        f"load average at start {load}",
        f"Tools: vorna-pack at commit {commit}; {output_line(['zip', '-v'], 'This is Zip')}; "
        f"{output_line(['unzip', '-v'], 'UnZip')}; {output_line(['bsdtar', '--version'])}; "
        f"Python {platform.python_version()}",
    ]


def pin_to(count: int) -> list[int]:
    """Keeps this process, and so every command it starts, to the first
    `count` processors it may run on, and returns them. Inherited affinity
    costs a measured command nothing, where starting it through taskset
    would add an exec to each, which a read of a few milliseconds shows."""
    allowed = sorted(os.sched_getaffinity(0))
    if count > len(allowed):
        raise RuntimeError(f"--cpus {count}: only {len(allowed)} processors are available")
    os.sched_setaffinity(0, allowed[:count])
    return allowed[:count]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vorna-pack", type=Path, required=True, help="the binary to measure")
    parser.add_argument("--proof-floor", type=Path, required=True,
                        help="the proof floor helper (bench/proof_floor.cpp), built")
    parser.add_argument("--corpus", type=Path, required=True,
                        help="the directory the corpus script filled")
    parser.add_argument("--work", type=Path, required=True,
                        help="scratch directory for archives and unpacked trees")
    parser.add_argument("--runs", type=int, default=5, help="measured rounds (default 5)")
    parser.add_argument("--out", type=Path, help="also write the results here")
    parser.add_argument("--no-repack", action="store_true",
                        help="leave out the re-pack table, for quick runs")
    parser.add_argument("--embed-reader", type=Path,
                        help="examples/embed's program, built against the library: adds the "
                             "tables of reading one entry")
    parser.add_argument("--c-reader", type=Path,
                        help="examples/c's program, built against the library: a row of its "
                             "own in the tables of reading one entry")
    parser.add_argument("--no-tiny", action="store_true",
                        help="leave out the tables of many tiny files, for quick runs")
    parser.add_argument("--only-tiny", action="store_true",
                        help="measure the tables of many tiny files alone")
    parser.add_argument("--million", type=Path,
                        help="the tree make_corpus.py --million made: adds the table of a "
                             "million files")
    parser.add_argument("--cpus", type=int,
                        help="run every measured command on this many processors only (the "
                             "first this process may use)")
    parser.add_argument("corpora", nargs="*", help="text-web, mixed or both (the default)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    corpora = [] if args.only_tiny else args.corpora or ["text-web", "mixed"]
    if unknown := set(corpora) - {"text-web", "mixed"}:
        parser.error(f"unknown corpora: {', '.join(sorted(unknown))}")

    vorna = args.vorna_pack.resolve()
    proof_floor = args.proof_floor.resolve()
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    stats = dict(line.split(" ", 1)
                 for line in (args.corpus / "STATS.txt").read_text().splitlines()
                 if line) if corpora else {}
    tools = peer_tools(vorna)
    updaters = repack_tools(vorna)
    readers = read_tools(args.embed_reader and args.embed_reader.resolve(),
                         args.c_reader and args.c_reader.resolve())
    if len(readers) == 1:
        readers = []  # unzip -p alone: nothing of vorna-pack's to measure
    try:
        if args.cpus:
            PINNED[:] = pin_to(args.cpus)
        # Shaped to be pasted below the README's "Performance" heading.
        lines = [f"- {line}" for line in machine_lines(work, vorna)]
        lines += [f"- Medians of {args.runs} runs after one warm-up round; each cell is the "
                  "figure and its ratio to zip -9 (pack, re-pack) or unzip (unpack).",
                  "- Output MB are 10^6 bytes; RSS MiB are 2^20 bytes."]
        for name in corpora:
            corpus = (args.corpus / name).resolve()
            manifest = read_manifest(args.corpus / f"MANIFEST-{name}.sha256")
            figures = bench_corpus(corpus, manifest, tools, work / name, args.runs)
            description = describe_corpus(name, stats[name])
            lines += ["", f"### {name}", ""] + corpus_table(description, tools, figures)
            if not args.no_repack:
                repacked = bench_repack(corpus, manifest, tools, updaters, proof_floor,
                                        work / f"{name}-repack", args.runs)
                lines += [""] + repack_table(name, updaters, repacked)
            if readers:
                entries = [(read_entry_name(corpus, manifest), READS_PER_ROUND)]
                if (corpus / LARGE_ENTRY).is_file():
                    entries.append((LARGE_ENTRY, 1))
                for read in bench_read(corpus, tools, readers, work / f"{name}-read", args.runs,
                                       entries):
                    lines += [""] + read_table(readers, read)
        if not args.no_tiny:
            tree = work / "tiny-tree"
            remove(tree)
            manifest = make_tiny_tree(tree)
            lines += ["", "### tiny files", ""] + tiny_table(
                bench_tiny(vorna, tree, manifest, work / "tiny", args.runs))
            if readers:
                entries = [(read_entry_name(tree, manifest), READS_PER_ROUND)]
                for read in bench_read(tree, tools, readers, work / "tiny-read", args.runs,
                                       entries):
                    lines += [""] + read_table(readers, read)
            remove(tree)
        if args.million:
            lines += ["", "### a million files", ""] + million_table(
                bench_million(vorna, args.million.resolve(), work / "million",
                              min(args.runs, MILLION_RUNS)))
    except RuntimeError as failure:
        sys.exit(f"run_bench.py: {failure}")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        args.out.write_text(text)


if __name__ == "__main__":
    main()
