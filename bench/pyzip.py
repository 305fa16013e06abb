#!/usr/bin/env python3
"""Python's zipfile as a command-line peer for the benchmark.

    pyzip.py pack SOURCE-DIR OUT.zip     every file, in sorted walk order,
                                         Deflate at compresslevel 9
    pyzip.py unpack ARCHIVE.zip DEST-DIR extractall
"""
import os
import sys
import zipfile


def pack(source: str, archive: str) -> None:
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for directory, subdirectories, files in os.walk(source):
            subdirectories.sort()  # os.walk descends in this list's order
            for name in sorted(files):
                path = os.path.join(directory, name)
                out.write(path, os.path.relpath(path, source))


def unpack(archive: str, dest: str) -> None:
    with zipfile.ZipFile(archive) as source:
        source.extractall(dest)


def main() -> None:
    commands = {"pack": pack, "unpack": unpack}
    if len(sys.argv) != 4 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
