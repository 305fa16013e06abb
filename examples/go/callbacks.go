package vornapack

// The callbacks of Extract, exported to C. A file with exports may declare
// C functions but not define them: the C side of the callbacks lives in
// extract.go.

/*
#include <stdint.h>
*/
import "C"

import (
	"runtime/cgo"
	"unsafe"
)

// extraction is one call of Extract, which the callbacks reach through a
// cgo.Handle. A panic may not unwind through the C library's frames: the
// first is kept, and raised again once the library has returned.
type extraction struct {
	options    ExtractOptions
	panicked   bool
	panicValue interface{}
}

func (x *extraction) guard(callback func()) {
	if x.panicked {
		return
	}
	defer func() {
		if value := recover(); value != nil {
			x.panicked, x.panicValue = true, value
		}
	}()
	callback()
}

func (x *extraction) repanic() {
	if x.panicked {
		panic(x.panicValue)
	}
}

func extractionOf(context unsafe.Pointer) *extraction {
	return cgo.Handle(uintptr(context)).Value().(*extraction)
}

//export vornapackWritten
func vornapackWritten(context unsafe.Pointer, path *C.char) {
	x := extractionOf(context)
	x.guard(func() { x.options.OnWritten(C.GoString(path)) })
}

//export vornapackSkipped
func vornapackSkipped(context unsafe.Pointer, name *C.char, reason C.int, text *C.char) {
	x := extractionOf(context)
	x.guard(func() { x.options.OnSkipped(C.GoString(name), SkipReason(reason), C.GoString(text)) })
}
