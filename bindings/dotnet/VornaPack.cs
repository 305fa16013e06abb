// VornaPack.cs -- reads vorna-pack packs from .NET and Mono through the
// library's C interface. Add this one file to a project; it needs the native
// library at run time and nothing else.
//
//   try {
//     using (var pack = Pack.Open("site.pack", held)) {
//       foreach (Entry entry in pack.Entries) Console.WriteLine($"{entry.Name} {entry.Size}");
//       byte[] page = pack.ReadAllBytes("index.html");        // whole and checked
//       using (Stream video = pack.OpenRead("video/intro.webm"))
//       using (Stream file = File.Create("intro.webm")) {
//         video.CopyTo(file);                                  // in pieces, checked at the end
//       }
//       held = pack.Version;                                   // kept for next time
//     }
//   } catch (VornaPackException e) when (e.Status == Status.NoNewContents) {
//     // what is held is current
//   }
//
// Finding the native library, which P/Invoke names "vorna-pack":
//   - .NET on Windows: vorna-pack.dll beside the program (or on the DLL
//     search path). Its functions are __cdecl on 32-bit x86 too.
//   - Mono: libvorna-pack.so on the library path (LD_LIBRARY_PATH, or the
//     loader's cache for an installed library). Where only the runtime's
//     libvorna-pack.so.1 is installed, map the name in the program's
//     PROGRAM.exe.config:
//       <configuration>
//         <dllmap dll="vorna-pack" target="libvorna-pack.so.1" os="!windows"/>
//       </configuration>
//   - .NET on Linux: libvorna-pack.so beside the program or on the library
//     path, or a NativeLibrary.SetDllImportResolver of the program's that
//     loads libvorna-pack.so.1.
//
// Every string the library hands out stays the library's: it comes in as an
// IntPtr and is decoded from UTF-8 here. A `string` return or field would
// make the marshaller free the library's memory. Strings go to the library
// as NUL-terminated UTF-8, whatever the system's code page.
//
// Threads: the methods of a Pack may be called from several threads at once.
// A stream is used by one thread at a time. The error text of a failed call
// is read on the calling thread right after the call, before anything else
// runs there.
//
// Lifetime: a Pack and its streams are SafeHandles. Disposing a Pack while
// streams are open on it closes the native pack only once the last of them
// is disposed, so a stream never outlives the pack it reads.

using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.IO;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;

namespace VornaPack {

/// <summary>What a call did: the numbers of vorna_pack_status, which never
/// change meaning.</summary>
public enum Status {
  Ok = 0,
  /// <summary>The pack is not newer than the version held.</summary>
  NoNewContents = 1,
  /// <summary>The file is no pack: too short, or its magic, trailer or
  /// version is wrong.</summary>
  NotAPack = 2,
  /// <summary>The pack's directory, or the entry read, fails a check.</summary>
  Damaged = 3,
  /// <summary>The system failed to open or read the file.</summary>
  IoError = 4,
  /// <summary>No entry has the name asked for.</summary>
  NotFound = 5,
  /// <summary>The caller's mistake: an empty destination, say.</summary>
  InvalidArgument = 6,
  /// <summary>Memory ran out.</summary>
  OutOfMemory = 7,
}

/// <summary>A failed call: the library's status and its text.</summary>
public class VornaPackException : Exception {
  public VornaPackException(Status status, string message) : this(status, message, null) {}

  public VornaPackException(Status status, string message, int? entryIndex) : base(message) {
    Status = status;
    EntryIndex = entryIndex;
  }

  public Status Status { get; }

  /// <summary>The entry that failed, where Verify found one; null otherwise.</summary>
  public int? EntryIndex { get; }
}

/// <summary>One entry of a pack, as its directory describes it.</summary>
public sealed class Entry {
  internal Entry(string name, ulong size, long modified) {
    Name = name;
    Size = size;
    Modified = modified;
  }

  /// <summary>The name as stored, "\css\site.css" for instance.</summary>
  public string Name { get; }

  /// <summary>The uncompressed size the directory records; reading proves it.</summary>
  public ulong Size { get; }

  /// <summary>When the file was last modified: seconds since 1970-01-01 00:00:00 UTC.</summary>
  public long Modified { get; }

  public override string ToString() => Name;
}

/// <summary>An open pack. Dispose it when done.</summary>
public sealed class Pack : IDisposable {
  private readonly PackHandle handle;
  private IReadOnlyList<Entry> entries;

  private Pack(PackHandle handle) {
    this.handle = handle;
  }

  /// <summary>Opens the pack file at <paramref name="path"/> unless it is
  /// not newer than <paramref name="heldVersion"/>, the version of the
  /// contents the application has (0 for none): then it throws with
  /// Status.NoNewContents, after reading nothing but the frame.</summary>
  public static Pack Open(string path, long heldVersion = 0) {
    byte[] pathUtf8 = Utf8.ToNative(path, nameof(path));
    PackHandle opened;
    Native.Check(Native.vorna_pack_open(pathUtf8, heldVersion, out opened));
    return new Pack(opened);
  }

  /// <summary>The version of the pack at <paramref name="path"/>, read from
  /// its frame alone, whatever version is held.</summary>
  public static long Probe(string path) {
    byte[] pathUtf8 = Utf8.ToNative(path, nameof(path));
    long version;
    Native.Check(Native.vorna_pack_probe(pathUtf8, out version));
    return version;
  }

  /// <summary>The pack's version: keep it and pass it as heldVersion next time.</summary>
  public long Version => Native.vorna_pack_version(OpenHandle());

  /// <summary>The number of entries.</summary>
  public int Count => checked((int)Native.vorna_pack_count(OpenHandle()).ToUInt64());

  /// <summary>Every entry, in the order of the pack's directory.</summary>
  public IReadOnlyList<Entry> Entries {
    get {
      if (entries == null) {
        var all = new Entry[Count];
        for (int i = 0; i < all.Length; ++i) all[i] = EntryAt(i);
        entries = new ReadOnlyCollection<Entry>(all);
      }
      return entries;
    }
  }

  /// <summary>The index of the entry named <paramref name="name"/>. "/" and
  /// "\" are the same separator and the leading one may be left out; of two
  /// equal names the later wins, as on disk. Throws with Status.NotFound.</summary>
  public int Find(string name) {
    byte[] nameUtf8 = Utf8.ToNative(name, nameof(name));
    UIntPtr index;
    Native.Check(Native.vorna_pack_find(OpenHandle(), nameUtf8, out index));
    return checked((int)index.ToUInt64());
  }

  /// <summary>The whole content of an entry, checked. An entry too large for
  /// an array is read with OpenRead.</summary>
  public byte[] ReadAllBytes(string name) => ReadAllBytes(Find(name));

  public byte[] ReadAllBytes(int index) {
    Entry entry = EntryAt(index);
    if (entry.Size > int.MaxValue) {
      throw new VornaPackException(Status.InvalidArgument,
          $"read {entry.Name}: the entry holds {entry.Size} bytes, more than an array can;" +
              " read it with OpenRead");
    }
    var content = new byte[entry.Size];
    Native.Check(
        Native.vorna_pack_read(OpenHandle(), (UIntPtr)index, content, (UIntPtr)content.Length));
    return content;
  }

  /// <summary>An entry as a stream that reads it in pieces, with a small
  /// fixed amount of memory, whatever its size. The read that reaches the end
  /// runs the checks: a damaged entry throws there with Status.Damaged, and
  /// the bytes read before must be dropped.</summary>
  public Stream OpenRead(string name) => OpenRead(Find(name));

  public Stream OpenRead(int index) {
    CheckIndex(index);
    return new EntryStream(StreamHandle.Open(OpenHandle(), index));
  }

  /// <summary>Reads and checks every entry, in order; throws at the first
  /// bad one, with its index as EntryIndex.</summary>
  public void Verify() {
    UIntPtr badIndex;
    Status status = Native.vorna_pack_verify(OpenHandle(), out badIndex);
    if (status != Status.Ok) {
      throw new VornaPackException(status, Native.LastError(), checked((int)badIndex.ToUInt64()));
    }
  }

  /// <summary>Unpacks every entry below <paramref name="destination"/>, with
  /// the tool's guarantees: a name that could lead outside it is skipped,
  /// nothing is written through a link, each file gets its name only once
  /// whole and checked, in pack order, and every file is on stable storage
  /// when this returns. On a failure no file is left half written.
  /// <paramref name="threads"/> threads read and check entries ahead (0: the
  /// calling one only). <paramref name="onWritten"/> gets the path of each
  /// file, in this system's form, once the file has its name (and of each
  /// directory an entry makes), <paramref name="onSkipped"/> the name of each
  /// skipped entry and the reason in words; both run on the calling thread,
  /// in pack order. An exception a callback throws stops the calls to either
  /// and is rethrown once the extraction has ended.</summary>
  public void Extract(string destination, int threads = 0,
                      Action<string> onWritten = null, Action<string, string> onSkipped = null) {
    byte[] destinationUtf8 = Utf8.ToNative(destination, nameof(destination));
    if (threads < 0) {
      throw new ArgumentOutOfRangeException(nameof(threads), threads, "must not be negative");
    }
    var callbacks = new ExtractCallbacks(onWritten, onSkipped);
    var options = new Native.ExtractOptions {
      Size = (UIntPtr)Marshal.SizeOf(typeof(Native.ExtractOptions)),
      Threads = (uint)threads,
      OnWritten = callbacks.OnWrittenPointer,
      OnSkipped = callbacks.OnSkippedPointer,
    };
    Status status = Native.vorna_pack_extract(OpenHandle(), destinationUtf8, ref options);
    VornaPackException failure =
        status == Status.Ok ? null : new VornaPackException(status, Native.LastError());
    GC.KeepAlive(callbacks);
    callbacks.RethrowPending();
    if (failure != null) throw failure;
  }

  /// <summary>Closes the pack, once the streams still open on it are
  /// disposed too.</summary>
  public void Dispose() => handle.Dispose();

  private PackHandle OpenHandle() {
    if (handle.IsClosed) throw new ObjectDisposedException(nameof(Pack));
    return handle;
  }

  private void CheckIndex(int index) {
    int count = Count;
    if (index < 0 || index >= count) {
      throw new ArgumentOutOfRangeException(nameof(index), index,
                                            $"no entry {index}: the pack has {count}");
    }
  }

  private Entry EntryAt(int index) {
    CheckIndex(index);
    PackHandle pack = OpenHandle();
    Native.EntryInfo info;
    Native.Check(Native.vorna_pack_entry_at(pack, (UIntPtr)index, out info));
    // The whole stored name, which a NUL byte inside would cut short in info.
    IntPtr name;
    UIntPtr length;
    Native.Check(Native.vorna_pack_entry_name(pack, (UIntPtr)index, out name, out length));
    string whole = Utf8.FromNative(name, checked((int)length.ToUInt64()));
    return new Entry(whole, info.Size, info.Modified);
  }
}

/// <summary>The callbacks of one extraction around the caller's delegates.
/// No exception may cross the native library: the first one is kept and
/// rethrown after the call, and no callback runs after it.</summary>
internal sealed class ExtractCallbacks {
  private readonly Action<string> onWritten;
  private readonly Action<string, string> onSkipped;
  // The delegates the native library calls, alive as long as this object.
  private readonly Native.OnWritten writtenThunk;
  private readonly Native.OnSkipped skippedThunk;
  private ExceptionDispatchInfo pending;

  public ExtractCallbacks(Action<string> onWritten, Action<string, string> onSkipped) {
    this.onWritten = onWritten;
    this.onSkipped = onSkipped;
    writtenThunk = Written;
    skippedThunk = Skipped;
  }

  public IntPtr OnWrittenPointer =>
      onWritten == null ? IntPtr.Zero : Marshal.GetFunctionPointerForDelegate(writtenThunk);

  public IntPtr OnSkippedPointer =>
      onSkipped == null ? IntPtr.Zero : Marshal.GetFunctionPointerForDelegate(skippedThunk);

  public void RethrowPending() => pending?.Throw();

  private void Written(IntPtr context, IntPtr path) =>
      Guard(() => onWritten(Utf8.FromNative(path)));

  private void Skipped(IntPtr context, IntPtr name, int reason, IntPtr reasonText) =>
      Guard(() => onSkipped(Utf8.FromNative(name), Utf8.FromNative(reasonText)));

  private void Guard(Action call) {
    if (pending != null) return;
    try {
      call();
    } catch (Exception e) {
      pending = ExceptionDispatchInfo.Capture(e);
    }
  }
}

/// <summary>One entry read in pieces over vorna_pack_stream: forward only,
/// counts in long nowhere but what a single Read returns, so entries over
/// 2 GiB read as any other.</summary>
internal sealed class EntryStream : Stream {
  private readonly StreamHandle handle;

  public EntryStream(StreamHandle handle) {
    this.handle = handle;
  }

  public override bool CanRead => !handle.IsClosed;
  public override bool CanSeek => false;
  public override bool CanWrite => false;
  public override long Length => throw new NotSupportedException("an entry stream has no length");

  public override long Position {
    get => throw new NotSupportedException("an entry stream cannot seek");
    set => throw new NotSupportedException("an entry stream cannot seek");
  }

  public override int Read(byte[] buffer, int offset, int count) {
    if (buffer == null) throw new ArgumentNullException(nameof(buffer));
    if (offset < 0) throw new ArgumentOutOfRangeException(nameof(offset));
    if (count < 0) throw new ArgumentOutOfRangeException(nameof(count));
    if (buffer.Length - offset < count) {
      throw new ArgumentException("offset and count exceed the buffer");
    }
    if (handle.IsClosed) throw new ObjectDisposedException(nameof(EntryStream));
    if (count == 0) return 0;  // the library needs room to tell the end
    GCHandle pinned = GCHandle.Alloc(buffer, GCHandleType.Pinned);
    try {
      UIntPtr length;
      IntPtr target = IntPtr.Add(pinned.AddrOfPinnedObject(), offset);
      Native.Check(Native.vorna_pack_stream_read(handle, target, (UIntPtr)count, out length));
      return (int)length.ToUInt64();
    } finally {
      pinned.Free();
    }
  }

  public override void Flush() {}
  public override long Seek(long offset, SeekOrigin origin) =>
      throw new NotSupportedException("an entry stream cannot seek");
  public override void SetLength(long value) =>
      throw new NotSupportedException("an entry stream is read-only");
  public override void Write(byte[] buffer, int offset, int count) =>
      throw new NotSupportedException("an entry stream is read-only");

  protected override void Dispose(bool disposing) {
    if (disposing) handle.Dispose();
    base.Dispose(disposing);
  }
}

/// <summary>A vorna_pack *, closed when released.</summary>
internal sealed class PackHandle : SafeHandle {
  public PackHandle() : base(IntPtr.Zero, true) {}

  public override bool IsInvalid => handle == IntPtr.Zero;

  protected override bool ReleaseHandle() {
    Native.vorna_pack_close(handle);
    return true;
  }
}

/// <summary>A vorna_pack_stream *. It holds a reference on its pack's
/// handle, so that the pack is closed only after the stream.</summary>
internal sealed class StreamHandle : SafeHandle {
  private PackHandle pack;

  public StreamHandle() : base(IntPtr.Zero, true) {}

  public override bool IsInvalid => handle == IntPtr.Zero;

  public static StreamHandle Open(PackHandle pack, int index) {
    bool referenced = false;
    pack.DangerousAddRef(ref referenced);
    try {
      StreamHandle stream;
      Native.Check(Native.vorna_pack_stream_open(pack, (UIntPtr)index, out stream));
      stream.pack = pack;  // from here on the stream's release lets go of the pack
      referenced = false;
      return stream;
    } finally {
      if (referenced) pack.DangerousRelease();
    }
  }

  protected override bool ReleaseHandle() {
    Native.vorna_pack_stream_close(handle);
    pack.DangerousRelease();
    return true;
  }
}

/// <summary>UTF-8 to and from the library's NUL-terminated strings.</summary>
internal static class Utf8 {
  // Refuses a string with a lone surrogate, which has no UTF-8 form.
  private static readonly Encoding Strict = new UTF8Encoding(false, true);

  public static byte[] ToNative(string text, string parameter) {
    if (text == null) throw new ArgumentNullException(parameter);
    if (text.IndexOf('\0') >= 0) throw new ArgumentException("holds a NUL character", parameter);
    var bytes = new byte[Strict.GetByteCount(text) + 1];
    Strict.GetBytes(text, 0, text.Length, bytes, 0);
    return bytes;
  }

  public static string FromNative(IntPtr text) {
    int length = 0;
    while (Marshal.ReadByte(text, length) != 0) ++length;
    return FromNative(text, length);
  }

  public static string FromNative(IntPtr text, int length) {
    var bytes = new byte[length];
    Marshal.Copy(text, bytes, 0, length);
    return Encoding.UTF8.GetString(bytes);
  }
}

/// <summary>The C interface, vorna-pack/vorna_pack.h.</summary>
internal static class Native {
  private const string Library = "vorna-pack";

  [StructLayout(LayoutKind.Sequential)]
  internal struct EntryInfo {
    public IntPtr Name;  // the library's; vorna_pack_entry_name gives it whole
    public ulong Size;
    public long Modified;
  }

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  internal delegate void OnWritten(IntPtr context, IntPtr pathUtf8);

  [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
  internal delegate void OnSkipped(IntPtr context, IntPtr name, int reason, IntPtr reasonText);

  [StructLayout(LayoutKind.Sequential)]
  internal struct ExtractOptions {
    public UIntPtr Size;
    public uint Threads;
    public IntPtr OnWritten;
    public IntPtr OnSkipped;
    public IntPtr Context;
  }

  /// <summary>Throws for a failed call's status, with the error text that
  /// the failure left on this thread. Called right after the call.</summary>
  public static void Check(Status status) {
    if (status != Status.Ok) throw new VornaPackException(status, LastError());
  }

  public static string LastError() => Utf8.FromNative(vorna_pack_last_error());

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_open(byte[] pathUtf8, long heldVersion,
                                                out PackHandle pack);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern void vorna_pack_close(IntPtr pack);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_probe(byte[] pathUtf8, out long version);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern long vorna_pack_version(PackHandle pack);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern UIntPtr vorna_pack_count(PackHandle pack);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_entry_at(PackHandle pack, UIntPtr index,
                                                    out EntryInfo entry);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_entry_name(PackHandle pack, UIntPtr index,
                                                      out IntPtr name, out UIntPtr length);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_find(PackHandle pack, byte[] name, out UIntPtr index);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_read(PackHandle pack, UIntPtr index, byte[] buffer,
                                                UIntPtr capacity);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_stream_open(PackHandle pack, UIntPtr index,
                                                       out StreamHandle stream);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_stream_read(StreamHandle stream, IntPtr buffer,
                                                       UIntPtr capacity, out UIntPtr length);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern void vorna_pack_stream_close(IntPtr stream);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_verify(PackHandle pack, out UIntPtr badIndex);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern Status vorna_pack_extract(PackHandle pack, byte[] destinationUtf8,
                                                   ref ExtractOptions options);

  [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
  internal static extern IntPtr vorna_pack_last_error();
}

}  // namespace VornaPack
