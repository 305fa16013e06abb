// The C# binding against the built C library, on packs that the built tool
// makes (SitePacks).

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;

namespace VornaPack.Tests {

public static class OpenTests {
  [Test]
  public static void GivesTheVersionTheToolStamped() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      Expect.Equal(SitePacks.Version, pack.Version, "version");
    }
    using (Pack pack = Pack.Open(SitePacks.Sound, SitePacks.Version - 1)) {
      Expect.Equal(SitePacks.Files.Length, pack.Count, "count of a pack newer than the one held");
    }
  }

  [Test]
  public static void RefusesWithTheStatusAndTheLibraryText() {
    var cases = new[] {
        new { What = "a pack that is not newer", Path = SitePacks.Sound, Held = SitePacks.Version,
              Status = Status.NoNewContents, Text = "no new contents" },
        new { What = "a file that is no pack", Path = SitePacks.NotAPack, Held = 0L,
              Status = Status.NotAPack,
              Text = SitePacks.NotAPack + " is not a pack: its magic is wrong" },
        // The text goes on with the system's message.
        new { What = "a missing file", Path = SitePacks.Missing, Held = 0L,
              Status = Status.IoError, Text = "open " + SitePacks.Missing + ": " },
    };
    foreach (var c in cases) {
      VornaPackException thrown = Expect.Fails(c.Status, () => Pack.Open(c.Path, c.Held), c.What);
      Expect.True(thrown.Message.StartsWith(c.Text, StringComparison.Ordinal),
                  c.What + ": " + thrown.Message);
    }
  }

  [Test]
  public static void RefusesANulCharacterInThePath() {
    Expect.Throws<ArgumentException>(() => Pack.Open(SitePacks.Sound + "\0.txt"),
                                     "a NUL character");
  }

  [Test]
  public static void ADisposedPackRefusesCallsAndDisposesTwiceQuietly() {
    Pack pack = Pack.Open(SitePacks.Sound);
    pack.Dispose();
    pack.Dispose();
    Expect.Throws<ObjectDisposedException>(() => { long unused = pack.Version; }, "Version");
    Expect.Throws<ObjectDisposedException>(() => pack.Find("index.html"), "Find");
  }
}

public static class ProbeTests {
  [Test]
  public static void ReadsTheVersionWhateverIsHeld() {
    Expect.Equal(SitePacks.Version, Pack.Probe(SitePacks.Sound), "probed version");
  }

  [Test]
  public static void RefusesAFileThatIsNoPackAndAMissingOne() {
    VornaPackException thrown =
        Expect.Fails(Status.NotAPack, () => Pack.Probe(SitePacks.NotAPack), "no pack");
    Expect.Equal(SitePacks.NotAPack + " is not a pack: its magic is wrong", thrown.Message, "text");
    Expect.Fails(Status.IoError, () => Pack.Probe(SitePacks.Missing), "a missing file");
  }
}

public static class EntryTests {
  [Test]
  public static void ListsNamesSizesAndTimesInPackOrder() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      Expect.Equal(SitePacks.Files.Length, pack.Count, "count");
      Expect.Equal(SitePacks.Files.Length, pack.Entries.Count, "entries");
      for (int i = 0; i < SitePacks.Files.Length; ++i) {
        PackedFile file = SitePacks.Files[i];
        Entry entry = pack.Entries[i];
        Expect.Equal(file.Name, entry.Name, $"name {i}");
        Expect.Equal((ulong)file.Content.Length, entry.Size, file.Name + ": size");
        Expect.Equal(file.Modified, entry.Modified, file.Name + ": modified");
      }
    }
  }

  [Test]
  public static void FindsEitherSeparatorWithOrWithoutTheLeadingOne() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      string[] names = { @"\css\site.css", "/css/site.css", "css/site.css", @"css\site.css" };
      foreach (string name in names) {
        Expect.Equal(1, pack.Find(name), name);
      }
    }
  }

  [Test]
  public static void AMissingNameThrowsNotFoundWithItsText() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      VornaPackException thrown =
          Expect.Fails(Status.NotFound, () => pack.Find("css/missing.css"), "missing");
      Expect.Equal("not found: css/missing.css", thrown.Message, "text");
      Expect.Throws<ArgumentException>(() => pack.Find("index.html\0.exe"), "a NUL character");
    }
  }
}

public static class ReadTests {
  [Test]
  public static void ReadsEveryEntryWholeByNameAndByIndex() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      for (int i = 0; i < SitePacks.Files.Length; ++i) {
        PackedFile file = SitePacks.Files[i];
        Expect.True(file.Content.SequenceEqual(pack.ReadAllBytes(file.Name)),
                    file.Name + " by name");
        Expect.True(file.Content.SequenceEqual(pack.ReadAllBytes(i)), file.Name + " by index");
      }
    }
  }

  [Test]
  public static void AnIndexOutOfRangeThrows() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      foreach (int index in new[] { -1, SitePacks.Files.Length }) {
        Expect.Throws<ArgumentOutOfRangeException>(() => pack.ReadAllBytes(index),
                                                   $"ReadAllBytes({index})");
        Expect.Throws<ArgumentOutOfRangeException>(() => pack.OpenRead(index),
                                                   $"OpenRead({index})");
      }
    }
  }

  [Test]
  public static void ADamagedEntryFailsAlone() {
    using (Pack pack = Pack.Open(SitePacks.Damaged)) {
      VornaPackException thrown =
          Expect.Fails(Status.Damaged, () => pack.ReadAllBytes(SitePacks.Big), "damaged");
      Expect.Equal("zip: checksum error", thrown.Message, "text");
      byte[] other = pack.ReadAllBytes("index.html");
      Expect.True(SitePacks.File(@"\index.html").Content.SequenceEqual(other), "another entry");
    }
  }
}

public static class StreamTests {
  [Test]
  public static void ReadsInSmallPiecesToTheEnd() {
    using (Pack pack = Pack.Open(SitePacks.Sound))
    using (Stream stream = pack.OpenRead("big.bin")) {
      Expect.True(stream.CanRead && !stream.CanSeek && !stream.CanWrite,
                  "a forward-only readable stream");
      var content = new MemoryStream();
      var piece = new byte[4093 + 3];
      int length, pieces = 0;
      while ((length = stream.Read(piece, 3, 4093)) > 0) {
        content.Write(piece, 3, length);
        ++pieces;
      }
      Expect.True(pieces > 50, $"{pieces} pieces");
      Expect.True(SitePacks.Files[SitePacks.Big].Content.SequenceEqual(content.ToArray()),
                  "content");
      Expect.Equal(0, stream.Read(piece, 0, piece.Length), "a read after the end");
    }
  }

  [Test]
  public static void CopiesToAnotherStream() {
    using (Pack pack = Pack.Open(SitePacks.Sound))
    using (Stream stream = pack.OpenRead(SitePacks.Big)) {
      var copy = new MemoryStream();
      stream.CopyTo(copy, 1000);
      Expect.True(SitePacks.Files[SitePacks.Big].Content.SequenceEqual(copy.ToArray()), "content");
    }
  }

  [Test]
  public static void ADamagedEntryFailsAtItsEndAndAfterIt() {
    using (Pack pack = Pack.Open(SitePacks.Damaged))
    using (Stream stream = pack.OpenRead(SitePacks.Big)) {
      var piece = new byte[65536];
      long delivered = 0;
      VornaPackException thrown = Expect.Fails(Status.Damaged, () => {
        int length;
        while ((length = stream.Read(piece, 0, piece.Length)) > 0) delivered += length;
      }, "reading to the end");
      Expect.Equal("zip: checksum error", thrown.Message, "text");
      Expect.Equal((long)SitePacks.Files[SitePacks.Big].Content.Length, delivered,
                   "bytes delivered unproven");
      Expect.Fails(Status.Damaged, () => stream.Read(piece, 0, 1), "a read after the failure");
    }
  }

  [Test]
  public static void AStreamOutlivesTheDisposalOfItsPack() {
    Stream stream;
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      stream = pack.OpenRead("index.html");
    }
    using (stream) {
      var copy = new MemoryStream();
      stream.CopyTo(copy);
      Expect.True(SitePacks.File(@"\index.html").Content.SequenceEqual(copy.ToArray()), "content");
    }
    Expect.Throws<ObjectDisposedException>(() => stream.Read(new byte[1], 0, 1),
                                           "a disposed stream");
  }
}

public static class VerifyTests {
  [Test]
  public static void ASoundPackPasses() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) pack.Verify();
  }

  [Test]
  public static void ADamagedPackFailsAtItsBadEntry() {
    using (Pack pack = Pack.Open(SitePacks.Damaged)) {
      VornaPackException thrown = Expect.Fails(Status.Damaged, pack.Verify, "verify");
      Expect.Equal("zip: checksum error", thrown.Message, "text");
      Expect.Equal((int?)SitePacks.Big, thrown.EntryIndex, "the bad entry");
    }
  }
}

public static class ExtractTests {
  [Test]
  public static void WritesInPackOrderAndSkipsANameLeadingOutside() {
    foreach (int threads in new[] { 0, 3 }) {
      string destination = Path.Combine(SitePacks.Folder, "out-" + threads);
      var written = new List<string>();
      var skipped = new List<string>();
      using (Pack pack = Pack.Open(SitePacks.Escaping)) {
        pack.Extract(destination, threads, written.Add,
                     (name, reason) => skipped.Add(name + ": " + reason));
      }
      PackedFile[] kept = SitePacks.Files.Where(file => file.Name != @"\up\escape.txt").ToArray();
      // Paths in this system's form, each file's own.
      IEnumerable<string> paths = kept.Select(file => destination + file.Name.Replace('\\', '/'));
      Expect.Equal(string.Join("|", paths), string.Join("|", written),
                   $"written with {threads} threads");
      Expect.Equal(SitePacks.EscapingName + ": the name leads outside the destination",
                   string.Join("|", skipped), $"skipped with {threads} threads");
      foreach (PackedFile file in kept) {
        byte[] content = File.ReadAllBytes(destination + file.Name.Replace('\\', '/'));
        Expect.True(file.Content.SequenceEqual(content), file.Name + " on disk");
      }
      Expect.True(!File.Exists(Path.Combine(SitePacks.Folder, "escape.txt")), "nothing outside");
    }
  }

  [Test]
  public static void ADamagedEntryFailsAndLeavesNoFile() {
    string destination = Path.Combine(SitePacks.Folder, "out-damaged");
    using (Pack pack = Pack.Open(SitePacks.Damaged)) {
      Expect.Fails(Status.Damaged, () => pack.Extract(destination), "extract");
    }
    Expect.True(!File.Exists(Path.Combine(destination, "big.bin")), "no big.bin");
  }

  [Test]
  public static void AnExceptionInACallbackComesOutAfterTheCall() {
    string destination = Path.Combine(SitePacks.Folder, "out-refused");
    int calls = 0;
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      Action<string> refuse = path => {
        ++calls;
        throw new InvalidOperationException(path);
      };
      Expect.Throws<InvalidOperationException>(() => pack.Extract(destination, 0, refuse),
                                               "extract");
    }
    Expect.Equal(1, calls, "callbacks after the exception");
  }

  [Test]
  public static void APackDisposedByACallbackClosesOnceTheExtractionEnds() {
    string destination = Path.Combine(SitePacks.Folder, "out-disposed");
    var written = new List<string>();
    Pack pack = Pack.Open(SitePacks.Sound);
    pack.Extract(destination, 0, path => { written.Add(path); pack.Dispose(); });
    Expect.Equal(SitePacks.Files.Length, written.Count, "files written");
    Expect.Throws<ObjectDisposedException>(() => pack.Find("index.html"),
                                           "Find after the extraction");
  }

  [Test]
  public static void AnEmptyDestinationIsRefused() {
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      Expect.Fails(Status.InvalidArgument, () => pack.Extract(""), "extract");
    }
  }
}

public static class LastErrorTests {
  [Test]
  public static void EachThreadGetsTheTextOfItsOwnFailure() {
    var mismatches = new List<string>();
    using (Pack pack = Pack.Open(SitePacks.Sound)) {
      Thread[] threads = Enumerable.Range(0, 8).Select(number => new Thread(() => {
        string name = $"missing/{number}.txt";
        for (int i = 0; i < 300; ++i) {
          try {
            pack.Find(name);
          } catch (VornaPackException e) when (e.Message != "not found: " + name) {
            lock (mismatches) mismatches.Add(e.Message);
          } catch (VornaPackException) {
          }
        }
      })).ToArray();
      foreach (Thread thread in threads) thread.Start();
      foreach (Thread thread in threads) thread.Join();
    }
    Expect.Equal("", string.Join("|", mismatches), "texts of other threads' failures");
  }
}

}  // namespace VornaPack.Tests
