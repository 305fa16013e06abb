package vornapack

/*
#include <vorna-pack/vorna_pack.h>
*/
import "C"

import (
	"errors"
	"fmt"
	"runtime"
)

// Status is what a call of the library did: the numbers of vorna_pack_status,
// which never change meaning.
type Status int

const (
	StatusOK              Status = C.VORNA_PACK_OK
	StatusNoNewContents   Status = C.VORNA_PACK_NO_NEW_CONTENTS
	StatusNotAPack        Status = C.VORNA_PACK_NOT_A_PACK
	StatusDamaged         Status = C.VORNA_PACK_DAMAGED
	StatusIOError         Status = C.VORNA_PACK_IO_ERROR
	StatusNotFound        Status = C.VORNA_PACK_NOT_FOUND
	StatusInvalidArgument Status = C.VORNA_PACK_INVALID_ARGUMENT
	StatusOutOfMemory     Status = C.VORNA_PACK_OUT_OF_MEMORY
)

// The kinds of failure, for errors.Is: every *Error wraps the one of its
// status.
var (
	ErrNoNewContents   = errors.New("vornapack: the pack is not newer than the version held")
	ErrNotAPack        = errors.New("vornapack: the file is no pack")
	ErrDamaged         = errors.New("vornapack: the pack is damaged")
	ErrIO              = errors.New("vornapack: the system failed to open or read the file")
	ErrNotFound        = errors.New("vornapack: no entry has that name")
	ErrInvalidArgument = errors.New("vornapack: invalid argument")
	ErrOutOfMemory     = errors.New("vornapack: out of memory")
)

var kinds = map[Status]error{
	StatusNoNewContents:   ErrNoNewContents,
	StatusNotAPack:        ErrNotAPack,
	StatusDamaged:         ErrDamaged,
	StatusIOError:         ErrIO,
	StatusNotFound:        ErrNotFound,
	StatusInvalidArgument: ErrInvalidArgument,
	StatusOutOfMemory:     ErrOutOfMemory,
}

// Error is a failed call: the library's status and its text, such as
// "not found: css/missing.css".
type Error struct {
	Status Status
	Text   string
}

func (e *Error) Error() string { return e.Text }

// Unwrap gives the kind of failure: ErrNotFound for StatusNotFound, and so
// on; nil for a status that a later library added.
func (e *Error) Unwrap() error { return kinds[e.Status] }

// EntryError is a failure that Verify found in one entry.
type EntryError struct {
	Index int
	Err   error
}

func (e *EntryError) Error() string { return fmt.Sprintf("entry %d: %v", e.Index, e.Err) }

func (e *EntryError) Unwrap() error { return e.Err }

func invalidArgument(format string, arguments ...interface{}) error {
	return &Error{Status: StatusInvalidArgument, Text: fmt.Sprintf(format, arguments...)}
}

// call makes one call of the library and, when it fails, reads the error
// text it left, both on one locked OS thread. The text belongs to the OS
// thread: unlocked, the goroutine could move to another thread between the
// two and read another call's text, or one being written.
func call(function func() C.vorna_pack_status) error {
	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	if status := function(); status != C.VORNA_PACK_OK {
		return &Error{Status: Status(status), Text: C.GoString(C.vorna_pack_last_error())}
	}
	return nil
}
