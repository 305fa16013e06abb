// Package vornapack reads vorna-pack packs through the library's C
// interface, libvorna-pack.
//
//	pack, err := vornapack.Open("site.pack", held)
//	if errors.Is(err, vornapack.ErrNoNewContents) {
//		return // what is held is current
//	}
//	defer pack.Close()
//	index, err := pack.Find("css/site.css")  // stored as \css\site.css
//	content, err := pack.ReadEntry(index)      // whole and checked
//	held = pack.Version()                      // kept for next time
//
// Every call of the library runs on a locked OS thread together with the
// reading of its error text, which the library keeps per OS thread.
//
// A Pack may be used from several goroutines at once; an EntryReader by one
// at a time. Close a pack when done: that also closes its open readers.
package vornapack

/*
#cgo CFLAGS: -I${SRCDIR}/../../include
#cgo LDFLAGS: -lvorna-pack
#include <stdlib.h>
#include <vorna-pack/vorna_pack.h>
*/
import "C"

import (
	"io/fs"
	"math"
	"strings"
	"sync"
	"unsafe"
)

// Entry is one entry of a pack as its directory describes it.
type Entry struct {
	Name     string // as stored, "\css\site.css" for instance
	Size     uint64 // the uncompressed size; reading proves it
	Modified int64  // seconds since 1970-01-01 00:00:00 UTC
}

// Pack is an open pack.
type Pack struct {
	pack  *C.vorna_pack // freed by Close, once no call is in flight
	calls *calls

	readersMu sync.Mutex
	readers   map[*EntryReader]struct{} // the readers open on the pack
}

// Open opens the pack file at path unless it is not newer than held, the
// version of the contents the application has (0 for none): then it fails
// with ErrNoNewContents, after reading nothing but the frame. A file that is
// no pack fails with ErrNotAPack.
func Open(path string, held int64) (*Pack, error) {
	cPath, err := cString(path, "the path")
	if err != nil {
		return nil, err
	}
	defer C.free(unsafe.Pointer(cPath))
	var pack *C.vorna_pack
	err = call(func() C.vorna_pack_status { return C.vorna_pack_open(cPath, C.int64_t(held), &pack) })
	if err != nil {
		return nil, err
	}
	return &Pack{pack: pack, calls: newCalls(), readers: map[*EntryReader]struct{}{}}, nil
}

// Probe gives the version of the pack at path, read from its frame alone.
func Probe(path string) (int64, error) {
	cPath, err := cString(path, "the path")
	if err != nil {
		return 0, err
	}
	defer C.free(unsafe.Pointer(cPath))
	var version C.int64_t
	err = call(func() C.vorna_pack_status { return C.vorna_pack_probe(cPath, &version) })
	return int64(version), err
}

// Close waits for the calls in flight on the pack and refuses later ones,
// then closes the readers still open on it, then the pack. It must not be
// called from an Extract callback, whose call it would wait for.
func (p *Pack) Close() error {
	if !p.calls.close() {
		return fs.ErrClosed
	}
	for reader := range p.readers {
		reader.closeStream()
	}
	p.readers = nil
	C.vorna_pack_close(p.pack)
	p.pack = nil
	return nil
}

// Version is the pack's version: keep it and pass it as held next time. 0
// once the pack is closed.
func (p *Pack) Version() int64 {
	if p.calls.enter() != nil {
		return 0
	}
	defer p.calls.leave()
	return int64(C.vorna_pack_version(p.pack))
}

// Len is the number of entries; 0 once the pack is closed.
func (p *Pack) Len() int {
	if p.calls.enter() != nil {
		return 0
	}
	defer p.calls.leave()
	return int(C.vorna_pack_count(p.pack))
}

// Entry describes entry index, counted from 0 in pack order.
func (p *Pack) Entry(index int) (Entry, error) {
	if err := p.calls.enter(); err != nil {
		return Entry{}, err
	}
	defer p.calls.leave()
	return p.entry(index)
}

// Entries describes every entry, in pack order.
func (p *Pack) Entries() ([]Entry, error) {
	if err := p.calls.enter(); err != nil {
		return nil, err
	}
	defer p.calls.leave()
	entries := make([]Entry, int(C.vorna_pack_count(p.pack)))
	for i := range entries {
		var err error
		if entries[i], err = p.entry(i); err != nil {
			return nil, err
		}
	}
	return entries, nil
}

// Find gives the index of the entry named name. "/" and "\" are the same
// separator and the leading one may be left out; of two equal names the
// later wins, as on disk. Fails with ErrNotFound.
func (p *Pack) Find(name string) (int, error) {
	cName, err := cString(name, "the name")
	if err != nil {
		return 0, err
	}
	defer C.free(unsafe.Pointer(cName))
	if err := p.calls.enter(); err != nil {
		return 0, err
	}
	defer p.calls.leave()
	var index C.size_t
	err = call(func() C.vorna_pack_status { return C.vorna_pack_find(p.pack, cName, &index) })
	if err != nil {
		return 0, err
	}
	return int(index), nil
}

// ReadEntry reads the whole content of entry index, checked, into a slice
// of the size the directory records. An entry too large to hold, or one of
// a pack from an untrusted source, whose directory may claim any size, is
// read with OpenEntry.
func (p *Pack) ReadEntry(index int) ([]byte, error) {
	if err := p.calls.enter(); err != nil {
		return nil, err
	}
	defer p.calls.leave()
	entry, err := p.entry(index)
	if err != nil {
		return nil, err
	}
	if entry.Size > math.MaxInt {
		return nil, invalidArgument("read %s: the entry holds %d bytes, more than a slice can",
			entry.Name, entry.Size)
	}
	content := make([]byte, int(entry.Size))
	var buffer unsafe.Pointer
	if len(content) > 0 {
		buffer = unsafe.Pointer(&content[0])
	}
	err = call(func() C.vorna_pack_status {
		return C.vorna_pack_read(p.pack, C.size_t(index), buffer, C.size_t(len(content)))
	})
	if err != nil {
		return nil, err
	}
	return content, nil
}

// Verify reads and checks every entry, in order. The first failure comes
// back as an *EntryError that wraps the library's *Error.
func (p *Pack) Verify() error {
	if err := p.calls.enter(); err != nil {
		return err
	}
	defer p.calls.leave()
	var bad C.size_t
	err := call(func() C.vorna_pack_status { return C.vorna_pack_verify(p.pack, &bad) })
	if err != nil {
		return &EntryError{Index: int(bad), Err: err}
	}
	return nil
}

// entry describes entry index, within a call that enter admitted.
func (p *Pack) entry(index int) (Entry, error) {
	if err := p.checkIndex(index); err != nil {
		return Entry{}, err
	}
	var described C.vorna_pack_entry
	var name *C.char
	var length C.size_t
	err := call(func() C.vorna_pack_status {
		return C.vorna_pack_entry_at(p.pack, C.size_t(index), &described)
	})
	if err == nil {
		// The whole stored name, which a NUL byte inside would cut short.
		err = call(func() C.vorna_pack_status {
			return C.vorna_pack_entry_name(p.pack, C.size_t(index), &name, &length)
		})
	}
	if err != nil {
		return Entry{}, err
	}
	return Entry{
		Name:     C.GoStringN(name, C.int(length)),
		Size:     uint64(described.size),
		Modified: int64(described.modified),
	}, nil
}

// checkIndex refuses an index that C's size_t cannot take; the library
// itself refuses one past the entries. Within a call that enter admitted.
func (p *Pack) checkIndex(index int) error {
	if index < 0 {
		return invalidArgument("no entry %d: the pack has %d", index, int(C.vorna_pack_count(p.pack)))
	}
	return nil
}

// cString gives s as a C string to free; a NUL byte inside, which would cut
// it short, is refused.
func cString(s, what string) (*C.char, error) {
	if strings.IndexByte(s, 0) >= 0 {
		return nil, invalidArgument("%s %q holds a NUL byte", what, s)
	}
	return C.CString(s), nil
}
