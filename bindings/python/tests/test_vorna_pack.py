"""The Python binding against the built C library, on packs that the built
tool makes.

    VORNA_PACK_LIBRARY=.../libvorna-pack.so.1 python3 -m unittest discover bindings/python/tests

Without VORNA_PACK_LIBRARY the library of build/default is used.
"""

import io
import os
import shutil
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from site_packs import BIG, ESCAPING_NAME, FILES, ROOT, SitePacks  # noqa: E402

os.environ.setdefault("VORNA_PACK_LIBRARY",
                      os.path.join(ROOT, "build", "default", "src", "capi", "libvorna-pack.so.1"))

import vorna_pack  # noqa: E402
from vorna_pack import (Damaged, Entry, Error, NoNewContents, NotAPack, NotFound,  # noqa: E402
                        Pack, Status)

packs = None
scratch = None


def setUpModule():
    global packs, scratch
    scratch = tempfile.TemporaryDirectory(prefix="vorna-pack-python-")
    packs = SitePacks(scratch.name)


def tearDownModule():
    scratch.cleanup()


def content_of(name):
    return next(content for stored, content, _ in FILES if stored == name)


class OpenTest(unittest.TestCase):
    def test_gives_the_version_the_tool_stamped(self):
        with Pack.open(packs.sound) as pack:
            self.assertEqual(pack.version, packs.version)
            self.assertTrue(packs.packed_from <= pack.version <= packs.packed_until)
        self.assertTrue(pack.closed)

    def test_refuses_with_the_status_and_the_library_text(self):
        cases = [
            ("a pack that is not newer", packs.sound, packs.version, NoNewContents,
             Status.NO_NEW_CONTENTS, "no new contents"),
            ("a file that is no pack", packs.not_a_pack, 0, NotAPack, Status.NOT_A_PACK,
             packs.not_a_pack + " is not a pack: its magic is wrong"),
            ("a missing file", packs.missing, 0, Error, Status.IO_ERROR,
             "open " + packs.missing + ": "),  # and the system's message
        ]
        for what, path, held, error_class, status, text in cases:
            with self.subTest(what), self.assertRaises(error_class) as raised:
                Pack.open(path, held)
            self.assertEqual(raised.exception.status, status)
            self.assertTrue(str(raised.exception).startswith(text), str(raised.exception))

    def test_opens_a_pack_newer_than_the_version_held(self):
        with Pack(packs.sound, held=packs.version - 1) as pack:
            self.assertEqual(len(pack), len(FILES))

    def test_takes_a_path_object_and_refuses_a_nul_byte(self):
        import pathlib
        with Pack.open(pathlib.Path(packs.sound)) as pack:
            self.assertEqual(pack.version, packs.version)
        with self.assertRaises(ValueError):
            Pack.open(packs.sound + "\0.txt")

    def test_a_closed_pack_refuses_calls_and_closes_twice_quietly(self):
        pack = Pack.open(packs.sound)
        pack.close()
        pack.close()
        for call in (len, lambda p: p.version, lambda p: p.find("index.html"), lambda p: p.read(0)):
            with self.assertRaises(ValueError):
                call(pack)


class ProbeTest(unittest.TestCase):
    def test_reads_the_version_whatever_is_held(self):
        self.assertEqual(Pack.probe(packs.sound), packs.version)

    def test_refuses_a_file_that_is_no_pack_and_a_missing_one(self):
        with self.assertRaises(NotAPack) as raised:
            Pack.probe(packs.not_a_pack)
        self.assertEqual(str(raised.exception),
                         packs.not_a_pack + " is not a pack: its magic is wrong")
        with self.assertRaises(Error) as raised:
            Pack.probe(packs.missing)
        self.assertEqual(raised.exception.status, Status.IO_ERROR)


class EntriesTest(unittest.TestCase):
    def test_lists_names_sizes_and_times_in_pack_order(self):
        with Pack.open(packs.sound) as pack:
            self.assertEqual(len(pack), len(FILES))
            expected = [Entry(name, len(content), modified) for name, content, modified in FILES]
            self.assertEqual(list(pack), expected)

    def test_finds_either_separator_and_the_later_of_equal_names(self):
        with Pack.open(packs.sound) as pack:
            for name in ("\\css\\site.css", "/css/site.css", "css/site.css", b"css\\site.css"):
                with self.subTest(name):
                    self.assertEqual(pack.find(name), 1)

    def test_a_missing_name_raises_not_found_with_its_text(self):
        with Pack.open(packs.sound) as pack:
            with self.assertRaises(NotFound) as raised:
                pack.find("css/missing.css")
            self.assertEqual(raised.exception.status, Status.NOT_FOUND)
            self.assertEqual(str(raised.exception), "not found: css/missing.css")
            with self.assertRaises(ValueError):
                pack.find("index.html\0.exe")  # would otherwise find index.html


class ReadTest(unittest.TestCase):
    def test_reads_every_entry_whole_by_name_and_by_index(self):
        with Pack.open(packs.sound) as pack:
            for index, (name, content, _) in enumerate(FILES):
                with self.subTest(name):
                    self.assertEqual(pack.read(name), content)
                    self.assertEqual(pack.read(index), content)

    def test_an_index_out_of_range_raises_index_error(self):
        with Pack.open(packs.sound) as pack:
            for index in (len(FILES), -1):
                with self.subTest(index), self.assertRaises(IndexError):
                    pack.read(index)

    def test_a_damaged_entry_fails_alone(self):
        with Pack.open(packs.damaged) as pack:
            with self.assertRaises(Damaged) as raised:
                pack.read(BIG)
            self.assertEqual(str(raised.exception), "zip: checksum error")
            self.assertEqual(pack.read("index.html"), content_of("\\index.html"))


class StreamTest(unittest.TestCase):
    def test_reads_in_small_pieces_to_the_end(self):
        with Pack.open(packs.sound) as pack, pack.open("big.bin") as stream:
            pieces = []
            while piece := stream.read(4093):
                self.assertLessEqual(len(piece), 4093)
                pieces.append(piece)
            self.assertGreater(len(pieces), 50)
            self.assertEqual(b"".join(pieces), content_of("\\big.bin"))
            self.assertEqual(stream.read(10), b"")  # the end stays the end

    def test_copies_with_shutil_and_reads_lines_through_a_buffered_reader(self):
        with Pack.open(packs.sound) as pack:
            copy = io.BytesIO()
            with pack.open(BIG) as stream:
                shutil.copyfileobj(stream, copy, 1000)
            self.assertEqual(copy.getvalue(), content_of("\\big.bin"))
            with io.BufferedReader(pack.open("css/site.css"), buffer_size=7) as buffered:
                self.assertEqual(list(buffered), [b"h1 { color: teal; }\n"] * 40)
            with pack.open("empty.txt") as stream:
                self.assertEqual(stream.readall(), b"")

    def test_a_damaged_entry_fails_at_its_end_and_after_it(self):
        with Pack.open(packs.damaged) as pack, pack.open(BIG) as stream:
            delivered = 0
            with self.assertRaises(Damaged) as raised:
                while piece := stream.read(65536):
                    delivered += len(piece)
            self.assertEqual(str(raised.exception), "zip: checksum error")
            self.assertEqual(delivered, len(content_of("\\big.bin")))  # every byte came, unproven
            with self.assertRaises(Damaged):
                stream.read(1)

    def test_closing_the_pack_closes_its_streams(self):
        pack = Pack.open(packs.sound)
        stream = pack.open("index.html")
        pack.close()
        self.assertTrue(stream.closed)
        with self.assertRaises(ValueError):
            stream.read(1)

    def test_an_entry_that_is_not_there_raises_not_found(self):
        with Pack.open(packs.sound) as pack, self.assertRaises(NotFound):
            pack.open("missing.txt")


class VerifyTest(unittest.TestCase):
    def test_a_sound_pack_passes(self):
        with Pack.open(packs.sound) as pack:
            self.assertIsNone(pack.verify())

    def test_a_damaged_pack_fails_at_its_bad_entry(self):
        with Pack.open(packs.damaged) as pack, self.assertRaises(Damaged) as raised:
            pack.verify()
        self.assertEqual(raised.exception.index, BIG)
        self.assertEqual(str(raised.exception), "zip: checksum error")


class ExtractTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="extract-", dir=scratch.name)
        self.destination = os.path.join(self.folder, "out")

    def test_writes_in_pack_order_and_skips_a_name_leading_outside(self):
        for threads in (0, 3):
            with self.subTest(threads=threads), Pack.open(packs.escaping) as pack:
                destination = os.path.join(self.folder, f"out{threads}")
                written, skipped = [], []
                pack.extract(destination, threads=threads, on_written=written.append,
                             on_skipped=lambda name, reason: skipped.append((name, reason)))
                kept = [name for name, _, _ in FILES if name != "\\up\\escape.txt"]
                # Paths in this system's form, each file's own.
                self.assertEqual(written, [destination + name.replace("\\", "/") for name in kept])
                self.assertEqual(skipped,
                                 [(ESCAPING_NAME, "the name leads outside the destination")])
                for name in kept:
                    with open(os.path.join(destination, *name.split("\\")), "rb") as file:
                        self.assertEqual(file.read(), content_of(name))
                self.assertFalse(os.path.exists(os.path.join(self.folder, "escape.txt")))

    def test_a_damaged_entry_fails_and_leaves_no_file(self):
        with Pack.open(packs.damaged) as pack, self.assertRaises(Damaged):
            pack.extract(self.destination)
        self.assertFalse(os.path.exists(os.path.join(self.destination, "big.bin")))

    def test_an_exception_in_a_callback_comes_out_after_the_call(self):
        calls = []

        def refuse(path):
            calls.append(path)
            raise KeyError(path)

        with Pack.open(packs.sound) as pack, self.assertRaises(KeyError):
            pack.extract(self.destination, on_written=refuse)
        self.assertEqual(len(calls), 1)

    def test_a_callback_cannot_close_the_pack_it_extracts(self):
        with Pack.open(packs.sound) as pack:
            with self.assertRaises(RuntimeError):
                pack.extract(self.destination, on_written=lambda path: pack.close())
            self.assertFalse(pack.closed)
            self.assertEqual(pack.read("index.html"), content_of("\\index.html"))

    def test_an_empty_destination_is_refused(self):
        with Pack.open(packs.sound) as pack, self.assertRaises(Error) as raised:
            pack.extract("")
        self.assertEqual(raised.exception.status, Status.INVALID_ARGUMENT)


class LastErrorTest(unittest.TestCase):
    def test_each_thread_gets_the_text_of_its_own_failure(self):
        # ctypes lets go of the interpreter lock during a call, so these
        # threads fail inside the library at the same time.
        mismatches = []

        def fail_repeatedly(pack, number):
            name = f"missing/{number}.txt"
            for _ in range(300):
                try:
                    pack.find(name)
                except NotFound as error:
                    if str(error) != "not found: " + name:
                        mismatches.append(str(error))

        with Pack.open(packs.sound) as pack:
            threads = [threading.Thread(target=fail_repeatedly, args=(pack, n)) for n in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        self.assertEqual(mismatches, [])


class ModuleTest(unittest.TestCase):
    def test_the_library_is_the_one_named(self):
        self.assertEqual(vorna_pack._lib._name, os.environ["VORNA_PACK_LIBRARY"])


if __name__ == "__main__":
    unittest.main()
