#!/usr/bin/env python3
"""Builds the two benchmark corpora from files of a fixed list of Debian 12
packages, plus two generated big files.

    OUTDIR/text-web/  small text files: C/C++ headers, HTML/CSS/JS/JSON docs,
                      SVG icons, CMake modules (a stand-in for static web text)
    OUTDIR/mixed/     PNG icons, cursors, fonts, JPEG/GIF/PNG doc images,
                      precompressed .gz docs, ELF programs and .a/.o files,
                      big/text-200MiB.txt (text-web's files one after another,
                      over and over) and big/random-100MiB.bin (an AES-128-CTR
                      keystream under a fixed key, that is fixed-seed noise)
    OUTDIR/MANIFEST-text-web.sha256, OUTDIR/MANIFEST-mixed.sha256
                      sha256sum lines for every file, in sorted path order
    OUTDIR/PACKAGES.txt  the version of every package the files came from
    OUTDIR/STATS.txt     per corpus: files, directories, bytes and the first
                         16 hex digits of the manifest's SHA-256

With --million it builds only, and from no package,

    OUTDIR/million/      1,000,000 files in 1,000 folders, d0000/f0000000.txt
                         to d0999/f0999999.txt, each holding its number and a
                         newline
    OUTDIR/MILLION.txt   its files, directories and bytes, written last

Files are kept below their installed path (text-web/usr/include/...). Every
file gets mode 0644, every directory 0755, and all of them the time
2024-01-01 00:00:00 UTC, so the same package versions give the same bytes on
any machine. bench/reference/ holds the versions and the digests the
published figures were measured with; when this machine's versions differ,
the script says so before it builds and compares the digests afterwards, so
that a different corpus never passes for the reference one.

The packages must be installed (scripts/deps bench installs them).
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REFERENCE_DIR = BENCH_DIR / "reference"

TEXT_PACKAGES = [
    "libc6-dev", "libstdc++-12-dev", "linux-libc-dev", "libpython3.11-dev", "libssl-dev",
    "libx11-dev", "libgl-dev", "libglvnd-core-dev", "libgtest-dev", "libgmock-dev",
    "libbenchmark-dev", "libexpat1-dev", "libxslt1-dev", "libxml2-dev", "zlib1g-dev",
    "libpng-dev", "llvm-14-dev", "nodejs", "cmake-data", "adwaita-icon-theme", "valgrind",
    "python3", "libjs-jquery", "libjs-underscore", "libjs-sphinxdoc",
]
MIXED_PACKAGES = [
    "adwaita-icon-theme", "hicolor-icon-theme", "fonts-dejavu-core", "fonts-dejavu-extra",
    "libc6-dev", "libstdc++-12-dev", "libssl-dev", "valgrind", "nodejs", "libxslt1-dev",
    "cmake-data", "libpython3.11-dev",
]
# Makes the random file; its version is recorded like the others'.
TOOL_PACKAGES = ["openssl"]

MIB = 1024 * 1024
BIG_TEXT_SIZE = 200 * MIB
RANDOM_SIZE = 100 * MIB
RANDOM_KEY = "000102030405060708090a0b0c0d0e0f"
RANDOM_IV = "00000000000000000000000000000000"
CORPUS_TIME = 1704067200  # 2024-01-01 00:00:00 UTC

MILLION_FILES = 1_000_000
MILLION_PER_DIRECTORY = 1000

IMAGE = re.compile(r"\.(png|jpe?g|gif|ico|pdf|svgz)$", re.I)
ARCHIVE_MEMBER = re.compile(r"/usr/lib/(x86_64-linux-gnu|gcc/x86_64-linux-gnu/12)/[^/]+\.(a|o)$")


class CorpusError(Exception):
    pass


def run(argv: list[str]) -> subprocess.CompletedProcess:
    return subprocess.run(argv, capture_output=True, text=True)


def native_architecture() -> str:
    return run(["dpkg", "--print-architecture"]).stdout.strip()


def dpkg_query(tool: list[str], package: str, arch: str) -> subprocess.CompletedProcess:
    """Runs a dpkg query on the native-architecture package first: a package
    installed for a second architecture too answers for both when named
    plainly. Architecture-independent packages answer only to the plain name."""
    result = run(tool + [f"{package}:{arch}"])
    return result if result.returncode == 0 else run(tool + [package])


def installed_version(package: str, arch: str) -> str | None:
    """The installed version of `package`, or None when it is not installed."""
    result = dpkg_query(["dpkg-query", "-W", "-f", "${Status}\t${Version}\n"], package, arch)
    if result.returncode != 0:
        return None
    status, _, version = result.stdout.splitlines()[0].partition("\t")
    return version if status.endswith(" ok installed") else None


def package_paths(packages: list[str], arch: str) -> set[str]:
    paths: set[str] = set()
    for package in packages:
        result = dpkg_query(["dpkg", "-L"], package, arch)
        if result.returncode != 0:
            raise CorpusError(f"dpkg -L {package}: {result.stderr.strip()}")
        paths.update(line for line in result.stdout.splitlines() if line.startswith("/"))
    return paths


def is_text(path: str) -> bool:
    with open(path, "rb") as f:
        return b"\0" not in f.read(65536)


def belongs_to_text_web(path: str) -> bool:
    wanted = (path.startswith(("/usr/include/", "/usr/share/javascript/", "/usr/share/cmake-3.25/"))
              or (path.startswith("/usr/share/doc/") and not path.endswith(".gz")
                  and not IMAGE.search(path))
              or (path.startswith("/usr/share/icons/") and path.endswith(".svg")))
    return wanted and is_text(path)


def belongs_to_mixed(path: str) -> bool:
    return ((path.startswith("/usr/share/icons/")
             and not path.endswith((".svg", ".theme", ".cache")))
            or path.startswith("/usr/share/fonts/")
            or (path.startswith("/usr/share/doc/") and (path.endswith(".gz") or IMAGE.search(path)))
            or (path.startswith("/usr/libexec/valgrind/") and not is_text(path))
            or ARCHIVE_MEMBER.match(path) is not None)


def select_files(packages: list[str], arch: str, belongs) -> list[str]:
    """The regular files of `packages` that `belongs` takes, sorted. Links
    are left out, and so are files listed under a linked directory, which
    would be the same files again under a second name."""
    selected = []
    for path in sorted(package_paths(packages, arch)):
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        parent = os.path.dirname(path)
        if os.path.realpath(parent) != parent:
            continue
        if belongs(path):
            selected.append(path)
    return selected


def copy_files(paths: list[str], dest: Path) -> None:
    """Copies the content of every file to the same path below `dest`."""
    dest.mkdir(parents=True, exist_ok=True)
    for path in paths:
        target = dest / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, target)


def files_in_order(root: Path) -> list[str]:
    """The files below `root` as "./relative/path", in byte order."""
    names = []
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            names.append("./" + os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(names, key=os.fsencode)


def write_big_text(source: Path, dest: Path) -> None:
    """Writes `source`'s files one after another in path order, starting
    over at the first, until exactly BIG_TEXT_SIZE bytes."""
    names = files_in_order(source)
    need = BIG_TEXT_SIZE
    with open(dest, "wb") as out:
        while need > 0:
            for name in names:
                with open(source / name, "rb") as f:
                    while need > 0:
                        chunk = f.read(min(MIB, need))
                        if not chunk:
                            break
                        out.write(chunk)
                        need -= len(chunk)
                if need == 0:
                    break


def write_random(dest: Path) -> None:
    """Encrypts RANDOM_SIZE zero bytes with AES-128-CTR under a fixed key and
    IV: the keystream itself, fixed-seed noise that no compressor shrinks."""
    with open(dest, "wb") as out:
        openssl = subprocess.Popen(
            ["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", RANDOM_KEY, "-iv", RANDOM_IV],
            stdin=subprocess.PIPE, stdout=out)
        zeros = bytes(MIB)
        for _ in range(RANDOM_SIZE // MIB):
            openssl.stdin.write(zeros)
        openssl.stdin.close()
        if openssl.wait() != 0:
            raise CorpusError(f"openssl enc failed with status {openssl.returncode}")
    if dest.stat().st_size != RANDOM_SIZE:
        raise CorpusError(f"openssl enc: wrote {dest.stat().st_size} bytes, not {RANDOM_SIZE}")


def settle(root: Path) -> None:
    """Gives every directory mode 0755, every file 0644, all the fixed time.
    Bottom up, so that nothing changes a directory after its turn."""
    for dirpath, _, filenames in os.walk(root, topdown=False):
        for path in [os.path.join(dirpath, name) for name in filenames] + [dirpath]:
            os.chmod(path, 0o755 if path == dirpath else 0o644)
            os.utime(path, (CORPUS_TIME, CORPUS_TIME))


def write_manifest(root: Path, dest: Path) -> None:
    """sha256sum's lines ("digest  ./path") for every file, in byte order.
    Such a line cannot hold a backslash or a newline unescaped, and the
    benchmarked tool cannot pack a name with a backslash on POSIX."""
    with open(dest, "w", encoding="utf-8", errors="surrogateescape", newline="\n") as out:
        for name in files_in_order(root):
            if "\\" in name or "\n" in name:
                raise CorpusError(f"{root / name}: a file name with a backslash or a newline")
            with open(root / name, "rb") as f:
                digest = hashlib.file_digest(f, "sha256").hexdigest()
            out.write(f"{digest}  {name}\n")


def stats_line(corpus: str, root: Path, manifest: Path) -> str:
    files = dirs = size = 0
    for dirpath, _, filenames in os.walk(root):
        dirs += 1
        files += len(filenames)
        size += sum(os.path.getsize(os.path.join(dirpath, name)) for name in filenames)
    digest = hashlib.sha256(manifest.read_bytes()).hexdigest()[:16]
    return f"{corpus} files={files} dirs={dirs} bytes={size} manifest_sha256={digest}"


def read_reference(name: str) -> list[str]:
    return [line for line in (REFERENCE_DIR / name).read_text().splitlines() if line]


def installed_packages(arch: str) -> dict[str, str]:
    """Every package of the recipe and its installed version; fails when one
    is missing or when the recipe and bench/reference/ list different ones."""
    packages = sorted(set(TEXT_PACKAGES + MIXED_PACKAGES + TOOL_PACKAGES))
    listed = {line.split()[0] for line in read_reference("PACKAGES.txt")}
    if unlisted := [package for package in packages if package not in listed]:
        raise CorpusError(f"bench/reference/PACKAGES.txt lacks {' '.join(unlisted)}")
    if unused := sorted(listed.difference(packages)):
        raise CorpusError(f"bench/reference/PACKAGES.txt lists {' '.join(unused)}, "
                          "which the recipe does not read")
    versions = {package: installed_version(package, arch) for package in packages}
    missing = [package for package, version in versions.items() if version is None]
    if missing:
        raise CorpusError(f"not installed: {' '.join(missing)} (scripts/deps bench installs them)")
    return versions


def report_version_differences(versions: dict[str, str]) -> None:
    expected = dict(line.split(maxsplit=1) for line in read_reference("PACKAGES.txt"))
    differ = [f"  {package} {version} here, {expected[package]} in the reference"
              for package, version in versions.items() if version != expected[package]]
    if differ:
        print("make_corpus: these package versions differ from bench/reference/PACKAGES.txt,\n"
              "so the corpora will differ from the reference ones:\n" + "\n".join(differ),
              file=sys.stderr)


def report_digest_differences(stats: list[str]) -> None:
    reference = read_reference("STATS.txt")
    if stats == reference:
        print("make_corpus: the corpora equal the reference (bench/reference/STATS.txt)")
        return
    print("make_corpus: the corpora DIFFER from the reference; figures measured on them are\n"
          "not comparable with figures measured on the reference corpora:\n"
          + "\n".join(f"  here:      {line}" for line in stats)
          + "\n" + "\n".join(f"  reference: {line}" for line in reference),
          file=sys.stderr)


def build(out: Path) -> None:
    arch = native_architecture()
    versions = installed_packages(arch)
    report_version_differences(versions)

    out.mkdir(parents=True, exist_ok=True)
    # STATS.txt goes first and comes back last: its presence says that the
    # corpora are complete.
    (out / "STATS.txt").unlink(missing_ok=True)
    for corpus in ("text-web", "mixed"):
        shutil.rmtree(out / corpus, ignore_errors=True)
        (out / f"MANIFEST-{corpus}.sha256").unlink(missing_ok=True)
    (out / "PACKAGES.txt").write_text(
        "".join(f"{package} {version}\n" for package, version in versions.items()))

    copy_files(select_files(TEXT_PACKAGES, arch, belongs_to_text_web), out / "text-web")
    copy_files(select_files(MIXED_PACKAGES, arch, belongs_to_mixed), out / "mixed")
    big = out / "mixed" / "big"
    big.mkdir()
    write_big_text(out / "text-web", big / "text-200MiB.txt")
    write_random(big / "random-100MiB.bin")

    stats = []
    for corpus in ("text-web", "mixed"):
        settle(out / corpus)
        manifest = out / f"MANIFEST-{corpus}.sha256"
        write_manifest(out / corpus, manifest)
        stats.append(stats_line(corpus, out / corpus, manifest))
        print(stats[-1], flush=True)
    partial = out / "STATS.txt.partial"
    partial.write_text("".join(line + "\n" for line in stats))
    partial.replace(out / "STATS.txt")
    report_digest_differences(stats)


def build_million(out: Path) -> None:
    """Writes the million-files tree; MILLION.txt, written last, says it is
    complete. Its content needs no manifest: each file holds its number."""
    root = out / "million"
    (out / "MILLION.txt").unlink(missing_ok=True)
    shutil.rmtree(root, ignore_errors=True)
    size = 0
    for folder in range(MILLION_FILES // MILLION_PER_DIRECTORY):
        directory = root / f"d{folder:04}"
        directory.mkdir(parents=True)
        for i in range(folder * MILLION_PER_DIRECTORY, (folder + 1) * MILLION_PER_DIRECTORY):
            content = f"{i}\n".encode()
            (directory / f"f{i:07}.txt").write_bytes(content)
            size += len(content)
    settle(root)
    stats = (f"million files={MILLION_FILES} dirs={MILLION_FILES // MILLION_PER_DIRECTORY + 1} "
             f"bytes={size}")
    (out / "MILLION.txt").write_text(stats + "\n")
    print(stats, flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", type=Path, help="where the corpora go (build/bench/corpus)")
    parser.add_argument("--million", action="store_true",
                        help="build only the tree of a million small files")
    args = parser.parse_args()
    try:
        if args.million:
            build_million(args.outdir.resolve())
        else:
            build(args.outdir.resolve())
    except (CorpusError, OSError) as e:
        print(f"make_corpus: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
