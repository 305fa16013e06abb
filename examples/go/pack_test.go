package vornapack

import (
	"bytes"
	"errors"
	"fmt"
	"io"
	"io/fs"
	"os"
	"path/filepath"
	"runtime"
	"strings"
	"sync"
	"testing"
	"testing/iotest"
)

// failsWith checks that err is the library's *Error of that status and
// that its text begins with prefix.
func failsWith(t *testing.T, err error, kind error, status Status, prefix string) {
	t.Helper()
	var failure *Error
	if !errors.As(err, &failure) {
		t.Fatalf("got %v, want an *Error", err)
	}
	if !errors.Is(err, kind) || failure.Status != status || !strings.HasPrefix(failure.Text, prefix) {
		t.Errorf("got status %d %q, want %d %q...", failure.Status, failure.Text, status, prefix)
	}
}

func TestOpenGivesTheVersionTheToolStamped(t *testing.T) {
	pack := openSound(t)
	if pack.Version() != site.version {
		t.Errorf("Version() = %d, want %d", pack.Version(), site.version)
	}
	newer, err := Open(site.sound, site.version-1)
	if err != nil {
		t.Fatalf("Open with an older version held: %v", err)
	}
	newer.Close()
}

func TestOpenRefusesWithTheStatusAndTheLibraryText(t *testing.T) {
	cases := []struct {
		what, path string
		held       int64
		kind       error
		status     Status
		text       string
	}{
		{"a pack that is not newer", site.sound, site.version, ErrNoNewContents, StatusNoNewContents,
			"no new contents"},
		{"a file that is no pack", site.notAPack, 0, ErrNotAPack, StatusNotAPack,
			site.notAPack + " is not a pack: its magic is wrong"},
		{"a missing file", site.missing, 0, ErrIO, StatusIOError, "open " + site.missing + ": "},
		{"a NUL byte in the path", site.sound + "\x00.txt", 0, ErrInvalidArgument, StatusInvalidArgument,
			"the path"},
	}
	for _, c := range cases {
		t.Run(c.what, func(t *testing.T) {
			pack, err := Open(c.path, c.held)
			if pack != nil {
				t.Errorf("got a pack")
			}
			failsWith(t, err, c.kind, c.status, c.text)
		})
	}
}

func TestAClosedPackRefusesCallsAndASecondClose(t *testing.T) {
	pack, err := Open(site.sound, 0)
	if err != nil {
		t.Fatal(err)
	}
	if err := pack.Close(); err != nil {
		t.Fatal(err)
	}
	if err := pack.Close(); !errors.Is(err, fs.ErrClosed) {
		t.Errorf("second Close: %v", err)
	}
	if _, err := pack.Find("index.html"); !errors.Is(err, fs.ErrClosed) {
		t.Errorf("Find: %v", err)
	}
	if pack.Len() != 0 || pack.Version() != 0 {
		t.Errorf("Len %d, Version %d", pack.Len(), pack.Version())
	}
}

func TestProbe(t *testing.T) {
	if version, err := Probe(site.sound); err != nil || version != site.version {
		t.Errorf("Probe = %d, %v; want %d", version, err, site.version)
	}
	_, err := Probe(site.notAPack)
	failsWith(t, err, ErrNotAPack, StatusNotAPack, site.notAPack+" is not a pack: its magic is wrong")
	_, err = Probe(site.missing)
	failsWith(t, err, ErrIO, StatusIOError, "open "+site.missing+": ")
}

func TestEntriesInPackOrderWithSizesAndTimes(t *testing.T) {
	pack := openSound(t)
	entries, err := pack.Entries()
	if err != nil {
		t.Fatal(err)
	}
	if len(entries) != len(files) || pack.Len() != len(files) {
		t.Fatalf("%d entries, Len %d; want %d", len(entries), pack.Len(), len(files))
	}
	for i, file := range files {
		want := Entry{Name: file.name, Size: uint64(len(file.content)), Modified: file.modified}
		if entries[i] != want {
			t.Errorf("entry %d = %+v, want %+v", i, entries[i], want)
		}
	}
}

func TestFind(t *testing.T) {
	pack := openSound(t)
	for _, name := range []string{`\css\site.css`, "/css/site.css", "css/site.css", `css\site.css`} {
		if index, err := pack.Find(name); err != nil || index != 1 {
			t.Errorf("Find(%q) = %d, %v", name, index, err)
		}
	}
	_, err := pack.Find("css/missing.css")
	failsWith(t, err, ErrNotFound, StatusNotFound, "not found: css/missing.css")
	if err.Error() != "not found: css/missing.css" {
		t.Errorf("text %q", err)
	}
	_, err = pack.Find("index.html\x00.exe") // would otherwise find index.html
	failsWith(t, err, ErrInvalidArgument, StatusInvalidArgument, "the name")
}

func TestReadEntryWhole(t *testing.T) {
	pack := openSound(t)
	for i, file := range files {
		if content, err := pack.ReadEntry(i); err != nil || !bytes.Equal(content, file.content) {
			t.Errorf("ReadEntry(%d) %s: %v", i, file.name, err)
		}
	}
	for _, index := range []int{-1, len(files)} {
		_, err := pack.ReadEntry(index)
		failsWith(t, err, ErrInvalidArgument, StatusInvalidArgument, "no entry ")
	}
}

func TestADamagedEntryFailsAlone(t *testing.T) {
	pack := openOrFail(t, site.damaged)
	_, err := pack.ReadEntry(big)
	failsWith(t, err, ErrDamaged, StatusDamaged, "zip: checksum error")
	index, _ := pack.Find("index.html")
	content, err := pack.ReadEntry(index)
	if err != nil || !bytes.Equal(content, fileNamed(`\index.html`).content) {
		t.Errorf("another entry: %v", err)
	}
}

func TestEntryReaderInSmallPiecesToTheEnd(t *testing.T) {
	pack := openSound(t)
	reader, err := pack.OpenEntry(big)
	if err != nil {
		t.Fatal(err)
	}
	defer reader.Close()
	var content []byte
	piece := make([]byte, 4093)
	pieces := 0
	for {
		n, err := reader.Read(piece)
		content = append(content, piece[:n]...)
		if err == io.EOF {
			break
		}
		if err != nil {
			t.Fatal(err)
		}
		pieces++
	}
	if pieces < 50 || !bytes.Equal(content, files[big].content) {
		t.Errorf("%d pieces, %d bytes", pieces, len(content))
	}
	if n, err := reader.Read(piece); n != 0 || err != io.EOF {
		t.Errorf("a read after the end: %d, %v", n, err)
	}
}

func TestEntryReaderPassesTheStandardReaderTests(t *testing.T) {
	pack := openSound(t)
	for _, index := range []int{big, 1, 2} {
		reader, err := pack.OpenEntry(index)
		if err != nil {
			t.Fatal(err)
		}
		if err := iotest.TestReader(reader, files[index].content); err != nil {
			t.Errorf("%s: %v", files[index].name, err)
		}
		reader.Close()
	}
}

func TestADamagedEntryFailsAtItsEndAndAfterIt(t *testing.T) {
	pack := openOrFail(t, site.damaged)
	reader, err := pack.OpenEntry(big)
	if err != nil {
		t.Fatal(err)
	}
	defer reader.Close()
	delivered, err := io.Copy(io.Discard, reader)
	failsWith(t, err, ErrDamaged, StatusDamaged, "zip: checksum error")
	if delivered != int64(len(files[big].content)) {
		t.Errorf("%d bytes delivered before the failure, want all %d", delivered, len(files[big].content))
	}
	_, err = reader.Read(make([]byte, 1))
	failsWith(t, err, ErrDamaged, StatusDamaged, "zip: checksum error")
}

func TestClosingThePackClosesItsReaders(t *testing.T) {
	pack, err := Open(site.sound, 0)
	if err != nil {
		t.Fatal(err)
	}
	reader, err := pack.OpenEntry(1)
	if err != nil {
		t.Fatal(err)
	}
	pack.Close()
	if _, err := reader.Read(make([]byte, 10)); !errors.Is(err, fs.ErrClosed) {
		t.Errorf("Read after the pack's Close: %v", err)
	}
}

func TestCloseWaitsForTheCallsInFlightAndRefusesLaterOnes(t *testing.T) {
	pack, err := Open(site.sound, 0)
	if err != nil {
		t.Fatal(err)
	}
	var started, done sync.WaitGroup
	for g := 0; g < 8; g++ {
		started.Add(1)
		done.Add(1)
		go func(g int) {
			defer done.Done()
			for round := 0; ; round++ {
				if round == 1 {
					started.Done()
				}
				reader, err := pack.OpenEntry(big)
				if err == nil {
					_, err = io.Copy(io.Discard, reader)
					if closeErr := reader.Close(); err == nil {
						err = closeErr
					}
				}
				if errors.Is(err, fs.ErrClosed) {
					return
				}
				if err != nil {
					t.Errorf("goroutine %d: %v", g, err)
					return
				}
			}
		}(g)
	}
	started.Wait()
	if err := pack.Close(); err != nil {
		t.Fatal(err)
	}
	done.Wait()
}

func TestVerify(t *testing.T) {
	if err := openSound(t).Verify(); err != nil {
		t.Errorf("sound pack: %v", err)
	}
	err := openOrFail(t, site.damaged).Verify()
	var entryError *EntryError
	if !errors.As(err, &entryError) || entryError.Index != big {
		t.Fatalf("damaged pack: %v", err)
	}
	failsWith(t, err, ErrDamaged, StatusDamaged, "zip: checksum error")
}

func TestExtractWritesInPackOrderAndSkipsANameLeadingOutside(t *testing.T) {
	for _, threads := range []int{0, 3} {
		destination := filepath.Join(t.TempDir(), "out")
		var written, skipped []string
		pack := openOrFail(t, site.escaping)
		err := pack.Extract(destination, ExtractOptions{
			Threads: threads,
			OnWritten: func(path string) {
				written = append(written, path)
				if _, err := pack.Find("index.html"); err != nil { // a callback may read the pack
					t.Errorf("Find in a callback: %v", err)
				}
			},
			OnSkipped: func(name string, reason SkipReason, text string) {
				if reason != SkipLeadsOutside {
					t.Errorf("%s: reason %d", name, reason)
				}
				skipped = append(skipped, name+": "+text)
			},
		})
		if err != nil {
			t.Fatalf("%d threads: %v", threads, err)
		}
		var wantWritten []string
		for _, file := range files {
			if file.name == `\up\escape.txt` {
				continue
			}
			path := destination + strings.ReplaceAll(file.name, `\`, "/") // this system's form
			wantWritten = append(wantWritten, path)
			content, err := os.ReadFile(path)
			if err != nil || !bytes.Equal(content, file.content) {
				t.Errorf("%s on disk: %v", file.name, err)
			}
		}
		if strings.Join(written, "|") != strings.Join(wantWritten, "|") {
			t.Errorf("%d threads: written %q, want %q", threads, written, wantWritten)
		}
		want := escapingName + ": the name leads outside the destination"
		if strings.Join(skipped, "|") != want {
			t.Errorf("%d threads: skipped %q, want %q", threads, skipped, want)
		}
		if _, err := os.Stat(filepath.Join(filepath.Dir(destination), "escape.txt")); err == nil {
			t.Errorf("a file outside the destination")
		}
	}
}

func TestExtractOfADamagedEntryLeavesNoFile(t *testing.T) {
	destination := filepath.Join(t.TempDir(), "out")
	err := openOrFail(t, site.damaged).Extract(destination, ExtractOptions{})
	failsWith(t, err, ErrDamaged, StatusDamaged, "zip: checksum error")
	if _, err := os.Stat(filepath.Join(destination, "big.bin")); err == nil {
		t.Errorf("big.bin was written")
	}
}

func TestAPanicInACallbackGoesOnAfterTheCall(t *testing.T) {
	calls := 0
	defer func() {
		if value := recover(); value != "refused" || calls != 1 {
			t.Errorf("recovered %v after %d calls", value, calls)
		}
	}()
	openSound(t).Extract(filepath.Join(t.TempDir(), "out"), ExtractOptions{
		OnWritten: func(string) { calls++; panic("refused") },
	})
	t.Errorf("no panic")
}

func TestExtractRefusesAnEmptyDestination(t *testing.T) {
	err := openSound(t).Extract("", ExtractOptions{})
	failsWith(t, err, ErrInvalidArgument, StatusInvalidArgument, "")
}

// Goroutines move between OS threads whenever they block or are preempted,
// and the library keeps each OS thread's error text. Many goroutines failing
// at once must each read the text of their own failure.
func TestManyGoroutinesFailingAtOnceEachGetTheirOwnText(t *testing.T) {
	pack := openSound(t)
	const goroutines, failures = 64, 400
	var wrong sync.Map
	var group sync.WaitGroup
	for g := 0; g < goroutines; g++ {
		group.Add(1)
		go func(name string) {
			defer group.Done()
			for i := 0; i < failures; i++ {
				_, err := pack.Find(name)
				if err == nil || err.Error() != "not found: "+name {
					wrong.Store(name, err)
				}
				runtime.Gosched()
			}
		}(fmt.Sprintf("missing/%s%d.txt", strings.Repeat("x", g), g)) // texts of many lengths
	}
	group.Wait()
	wrong.Range(func(name, err interface{}) bool {
		t.Errorf("%s failed with %v", name, err)
		return true
	})
}
