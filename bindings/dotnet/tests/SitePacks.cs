// The packs the tests read, made by the built vorna-pack tool in a scratch
// folder: a sound one, one whose large entry is damaged, one with a name
// that leads outside the destination, and a file that is no pack. The tool
// is the file VORNA_PACK_TOOL names.

using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;

namespace VornaPack.Tests {

public sealed class PackedFile {
  public PackedFile(string name, byte[] content, long modified) {
    Name = name;
    Content = content;
    Modified = modified;
  }

  public string Name { get; }
  public byte[] Content { get; }
  public long Modified { get; }
}

public static class SitePacks {
  // The tree's files in pack order (the tool walks names in byte order).
  public static readonly PackedFile[] Files = {
      new PackedFile(@"\big.bin", BigContent(), 1700000000),
      new PackedFile(@"\css\site.css", Repeat("h1 { color: teal; }\n", 40), 1700000100),
      new PackedFile(@"\empty.txt", new byte[0], 1700000200),
      new PackedFile(@"\index.html", Encoding.UTF8.GetBytes("<h1>Hello</h1>\n"), 1700000300),
      new PackedFile(@"\up\escape.txt", Encoding.UTF8.GetBytes("kept inside"), 1700000400),
  };
  public const int Big = 0;  // \big.bin, which the damaged pack breaks
  public const string EscapingName = @"\..\escape.txt";  // \up\escape.txt in the escaping pack

  public static string Folder { get; private set; }
  public static string Sound { get; private set; }
  public static string Damaged { get; private set; }
  public static string Escaping { get; private set; }
  public static string NotAPack { get; private set; }
  public static string Missing { get; private set; }
  public static long Version { get; private set; }

  public static PackedFile File(string name) => Files.Single(file => file.Name == name);

  /// <summary>Makes the packs; disposing the result removes them.</summary>
  public static IDisposable Make() {
    Folder = Path.Combine(Path.GetTempPath(), "vorna-pack-dotnet-" + Guid.NewGuid().ToString("N"));
    string tree = Path.Combine(Folder, "site");
    foreach (PackedFile file in Files) {
      string path = tree + file.Name.Replace('\\', '/');
      Directory.CreateDirectory(Path.GetDirectoryName(path));
      System.IO.File.WriteAllBytes(path, file.Content);
      DateTime modified = DateTimeOffset.FromUnixTimeSeconds(file.Modified).UtcDateTime;
      System.IO.File.SetLastWriteTimeUtc(path, modified);
    }
    Sound = Path.Combine(Folder, "site.pack");
    RunTool(tree, Sound);
    byte[] sound = System.IO.File.ReadAllBytes(Sound);
    Version = BitConverter.ToInt64(sound, 17);

    Damaged = Write("damaged.pack", WithWrongCrc(sound, Files[Big].Name));
    Escaping = Write("escape.pack", Replace(sound, @"\up\escape.txt", EscapingName));
    NotAPack = Write("notes.txt",
                     Encoding.UTF8.GetBytes("These are notes, not a pack of resources.\n"));
    Missing = Path.Combine(Folder, "missing.pack");
    return new Removal();
  }

  private sealed class Removal : IDisposable {
    public void Dispose() => Directory.Delete(Folder, true);
  }

  private static void RunTool(string tree, string pack) {
    string tool = Environment.GetEnvironmentVariable("VORNA_PACK_TOOL");
    if (string.IsNullOrEmpty(tool)) {
      throw new InvalidOperationException("set VORNA_PACK_TOOL to the vorna-pack tool");
    }
    var start = new ProcessStartInfo(tool) {
      Arguments = $"\"{tree}\" \"{pack}\" quiet",
      UseShellExecute = false,
      RedirectStandardError = true,
    };
    using (Process process = Process.Start(start)) {
      string output = process.StandardError.ReadToEnd();
      process.WaitForExit();
      if (process.ExitCode != 0 || !System.IO.File.Exists(pack)) {
        throw new InvalidOperationException($"{tool} failed: {output}");
      }
    }
  }

  private static string Write(string name, byte[] content) {
    string path = Path.Combine(Folder, name);
    System.IO.File.WriteAllBytes(path, content);
    return path;
  }

  // 300,000 bytes that Deflate cannot shrink much, so that the entry takes
  // many pieces to read.
  private static byte[] BigContent() {
    var content = new byte[300000];
    uint state = 1;
    for (int i = 0; i < content.Length; ++i) {
      state = (state * 1103515245 + 12345) & 0x7FFFFFFF;
      content[i] = (byte)(state >> 23);
    }
    return content;
  }

  private static byte[] Repeat(string text, int times) =>
      Encoding.UTF8.GetBytes(string.Concat(Enumerable.Repeat(text, times)));

  /// <summary>The pack with the CRC-32 that its central directory records for
  /// <paramref name="name"/> changed: the entry reads to its end and fails
  /// its check there.</summary>
  private static byte[] WithWrongCrc(byte[] pack, string name) {
    byte[] damaged = (byte[])pack.Clone();
    byte[] header = Encoding.UTF8.GetBytes("PK\u0001\u0002" + new string('\0', 42) + name);
    for (int at = 0; at + header.Length <= damaged.Length; ++at) {
      if (Matches(damaged, at, header, 0, 4) &&
          Matches(damaged, at + 46, header, 46, header.Length - 46)) {
        damaged[at + 16] ^= 0x5A;
        return damaged;
      }
    }
    throw new InvalidOperationException("no central directory header for " + name);
  }

  private static byte[] Replace(byte[] pack, string from, string to) {
    byte[] old = Encoding.UTF8.GetBytes(from), replacement = Encoding.UTF8.GetBytes(to);
    if (old.Length != replacement.Length) {
      throw new ArgumentException("a name of another length moves the records");
    }
    byte[] result = (byte[])pack.Clone();
    int replaced = 0;
    for (int at = 0; at + old.Length <= result.Length; ++at) {
      if (Matches(result, at, old, 0, old.Length)) {
        Array.Copy(replacement, 0, result, at, replacement.Length);
        ++replaced;
      }
    }
    if (replaced == 0) throw new InvalidOperationException("no name " + from);
    return result;
  }

  private static bool Matches(byte[] bytes, int at, byte[] pattern, int from, int length) {
    for (int i = 0; i < length; ++i) {
      if (bytes[at + i] != pattern[from + i]) return false;
    }
    return true;
  }
}

}  // namespace VornaPack.Tests
