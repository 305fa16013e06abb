package vornapack

/*
#include <vorna-pack/vorna_pack.h>
*/
import "C"

import (
	"io"
	"io/fs"
	"unsafe"
)

// EntryReader reads one entry in pieces, with a small fixed amount of
// memory whatever the entry's size. Read gives io.EOF only once the whole
// entry has passed its checks (size, CRC-32, Deflate data); a damaged entry
// fails with ErrDamaged instead, and the bytes read before must be dropped.
// After the end or a failure every Read gives the same.
type EntryReader struct {
	pack   *Pack
	stream *C.vorna_pack_stream // nil once closed
}

var _ io.ReadCloser = (*EntryReader)(nil)

// OpenEntry opens entry index for reading in pieces. Close the reader when
// done; closing the pack closes it too.
func (p *Pack) OpenEntry(index int) (*EntryReader, error) {
	if err := p.calls.enter(); err != nil {
		return nil, err
	}
	defer p.calls.leave()
	if err := p.checkIndex(index); err != nil {
		return nil, err
	}
	var stream *C.vorna_pack_stream
	err := call(func() C.vorna_pack_status {
		return C.vorna_pack_stream_open(p.pack, C.size_t(index), &stream)
	})
	if err != nil {
		return nil, err
	}
	reader := &EntryReader{pack: p, stream: stream}
	p.readersMu.Lock()
	p.readers[reader] = struct{}{}
	p.readersMu.Unlock()
	return reader, nil
}

// Read reads up to len(b) bytes of the entry.
func (r *EntryReader) Read(b []byte) (int, error) {
	if err := r.pack.calls.enter(); err != nil {
		return 0, err
	}
	defer r.pack.calls.leave()
	if r.stream == nil {
		return 0, fs.ErrClosed
	}
	if len(b) == 0 {
		return 0, nil // the library needs room to tell the end
	}
	var length C.size_t
	err := call(func() C.vorna_pack_status {
		return C.vorna_pack_stream_read(r.stream, unsafe.Pointer(&b[0]), C.size_t(len(b)), &length)
	})
	if err != nil {
		return 0, err
	}
	if length == 0 {
		return 0, io.EOF
	}
	return int(length), nil
}

// Close frees the reader, whether it reached the end or not.
func (r *EntryReader) Close() error {
	if err := r.pack.calls.enter(); err != nil {
		return err // the pack's Close closed the reader
	}
	defer r.pack.calls.leave()
	if r.stream == nil {
		return fs.ErrClosed
	}
	r.pack.readersMu.Lock()
	delete(r.pack.readers, r)
	r.pack.readersMu.Unlock()
	r.closeStream()
	return nil
}

// closeStream frees the stream; no other call uses the reader meanwhile.
func (r *EntryReader) closeStream() {
	C.vorna_pack_stream_close(r.stream)
	r.stream = nil
}
