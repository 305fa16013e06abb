package vornapack

import (
	"bytes"
	"encoding/binary"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"testing"
	"time"
)

// The packs the tests read, made by the built vorna-pack tool (the file
// VORNA_PACK_TOOL names, or build/default's) in a scratch folder: a sound
// one, one whose large entry is damaged, one with a name that leads outside
// the destination, and a file that is no pack.
var site struct {
	folder, sound, damaged, escaping, notAPack, missing string
	version                                             int64
}

type packedFile struct {
	name     string
	content  []byte
	modified int64
}

// The tree's files in pack order (the tool walks names in byte order).
var files = []packedFile{
	{`\big.bin`, bigContent(), 1700000000},
	{`\css\site.css`, bytes.Repeat([]byte("h1 { color: teal; }\n"), 40), 1700000100},
	{`\empty.txt`, []byte{}, 1700000200},
	{`\index.html`, []byte("<h1>Hello</h1>\n"), 1700000300},
	{`\up\escape.txt`, []byte("kept inside"), 1700000400},
}

const (
	big          = 0                // \big.bin, which the damaged pack breaks
	escapingName = `\..\escape.txt` // \up\escape.txt in the escaping pack
)

func TestMain(m *testing.M) {
	folder, err := os.MkdirTemp("", "vorna-pack-go-")
	if err == nil {
		err = makeSitePacks(folder)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "making the packs:", err)
		os.Exit(2)
	}
	code := m.Run()
	os.RemoveAll(folder)
	os.Exit(code)
}

func makeSitePacks(folder string) error {
	site.folder = folder
	tree := filepath.Join(folder, "site")
	for _, file := range files {
		path := filepath.Join(tree, filepath.FromSlash(strings.ReplaceAll(file.name, `\`, "/")))
		if err := os.MkdirAll(filepath.Dir(path), 0o755); err != nil {
			return err
		}
		if err := os.WriteFile(path, file.content, 0o644); err != nil {
			return err
		}
		modified := time.Unix(file.modified, 0)
		if err := os.Chtimes(path, modified, modified); err != nil {
			return err
		}
	}
	tool := os.Getenv("VORNA_PACK_TOOL")
	if tool == "" {
		tool = filepath.Join("..", "..", "build", "default", "src", "cli", "vorna-pack")
	}
	site.sound = filepath.Join(folder, "site.pack")
	if output, err := exec.Command(tool, tree, site.sound, "quiet").CombinedOutput(); err != nil {
		return fmt.Errorf("%s: %v\n%s", tool, err, output)
	}
	sound, err := os.ReadFile(site.sound)
	if err != nil {
		return err
	}
	site.version = int64(binary.LittleEndian.Uint64(sound[17:]))

	damaged, err := withWrongCRC(sound, files[big].name)
	if err != nil {
		return err
	}
	escaping := bytes.ReplaceAll(sound, []byte(`\up\escape.txt`), []byte(escapingName))
	site.damaged = filepath.Join(folder, "damaged.pack")
	site.escaping = filepath.Join(folder, "escape.pack")
	site.notAPack = filepath.Join(folder, "notes.txt")
	site.missing = filepath.Join(folder, "missing.pack")
	for path, content := range map[string][]byte{
		site.damaged:  damaged,
		site.escaping: escaping,
		site.notAPack: []byte("These are notes, not a pack of resources.\n"),
	} {
		if err := os.WriteFile(path, content, 0o644); err != nil {
			return err
		}
	}
	return nil
}

// bigContent is 300,000 bytes that Deflate cannot shrink much, so that the
// entry takes many pieces to read.
func bigContent() []byte {
	content := make([]byte, 300000)
	state := uint32(1)
	for i := range content {
		state = (state*1103515245 + 12345) & 0x7FFFFFFF
		content[i] = byte(state >> 23)
	}
	return content
}

// withWrongCRC gives pack with the CRC-32 that its central directory
// records for name changed: the entry reads to its end and fails its check
// there.
func withWrongCRC(pack []byte, name string) ([]byte, error) {
	damaged := append([]byte(nil), pack...)
	signature := []byte("PK\x01\x02")
	for at := 0; at+46+len(name) <= len(damaged); at++ {
		if bytes.Equal(damaged[at:at+4], signature) && string(damaged[at+46:at+46+len(name)]) == name {
			damaged[at+16] ^= 0x5A
			return damaged, nil
		}
	}
	return nil, fmt.Errorf("no central directory header for %s", name)
}

func fileNamed(name string) packedFile {
	for _, file := range files {
		if file.name == name {
			return file
		}
	}
	panic("no file " + name)
}

func openSound(t *testing.T) *Pack {
	t.Helper()
	return openOrFail(t, site.sound)
}

func openOrFail(t *testing.T, path string) *Pack {
	t.Helper()
	pack, err := Open(path, 0)
	if err != nil {
		t.Fatalf("Open(%s): %v", path, err)
	}
	t.Cleanup(func() { pack.Close() })
	return pack
}
