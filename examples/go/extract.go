package vornapack

/*
#include <stdint.h>
#include <stdlib.h>
#include <vorna-pack/vorna_pack.h>

// The Go functions of callbacks.go, as cgo exports them.
extern void vornapackWritten(void *context, char *path);
extern void vornapackSkipped(void *context, char *name, int reason, char *reason_text);

static void VORNA_PACK_CALL on_written(void *context, const char *path) {
  vornapackWritten(context, (char *)path);
}

static void VORNA_PACK_CALL on_skipped(void *context, const char *name,
                                       vorna_pack_skip_reason reason, const char *reason_text) {
  vornapackSkipped(context, (char *)name, (int)reason, (char *)reason_text);
}

// vorna_pack_extract with the callbacks that are wanted; context is a
// cgo.Handle, which C keeps as a pointer.
static vorna_pack_status extract(const vorna_pack *pack, const char *destination, unsigned threads,
                                 int want_written, int want_skipped, uintptr_t context) {
  vorna_pack_extract_options options = {sizeof options, threads, want_written ? on_written : NULL,
                                        want_skipped ? on_skipped : NULL, (void *)context};
  return vorna_pack_extract(pack, destination, &options);
}
*/
import "C"

import (
	"math"
	"runtime/cgo"
	"unsafe"
)

// SkipReason is why Extract skipped an entry: the numbers of
// vorna_pack_skip_reason.
type SkipReason int

const (
	SkipLeadsOutside      SkipReason = C.VORNA_PACK_SKIP_LEADS_OUTSIDE
	SkipThroughLink       SkipReason = C.VORNA_PACK_SKIP_THROUGH_LINK
	SkipEmptyName         SkipReason = C.VORNA_PACK_SKIP_EMPTY_NAME
	SkipNameTooLong       SkipReason = C.VORNA_PACK_SKIP_NAME_TOO_LONG
	SkipDirectoryWithData SkipReason = C.VORNA_PACK_SKIP_DIRECTORY_WITH_DATA
)

// ExtractOptions says what Extract does besides unpacking.
type ExtractOptions struct {
	// Threads that read and check entries ahead; 0 and 1: the calling one
	// only.
	Threads int
	// OnWritten gets the path of each file, in this system's form, once the
	// file has its name, and of each directory an entry makes.
	OnWritten func(path string)
	// OnSkipped gets the name of each skipped entry, why, and why in words.
	OnSkipped func(name string, reason SkipReason, text string)
}

// Extract unpacks every entry below destination, with the tool's
// guarantees: a name that could lead outside it is skipped, nothing is
// written through a link, each file gets its name only once whole and
// checked, in pack order, and every file is on stable storage when it
// returns. On a failure no file is left half written.
//
// The callbacks run on the calling goroutine, in pack order. A panic in one
// stops the calls to either and goes on once the extraction has ended.
func (p *Pack) Extract(destination string, options ExtractOptions) error {
	if options.Threads < 0 || uint64(options.Threads) > math.MaxUint32 {
		return invalidArgument("extract: %d threads", options.Threads)
	}
	cDestination, err := cString(destination, "the destination")
	if err != nil {
		return err
	}
	defer C.free(unsafe.Pointer(cDestination))
	if err := p.calls.enter(); err != nil {
		return err
	}
	defer p.calls.leave()
	run := &extraction{options: options}
	handle := cgo.NewHandle(run)
	defer handle.Delete()
	err = call(func() C.vorna_pack_status {
		return C.extract(p.pack, cDestination, C.unsigned(options.Threads),
			cBool(options.OnWritten != nil), cBool(options.OnSkipped != nil), C.uintptr_t(handle))
	})
	run.repanic()
	return err
}

func cBool(value bool) C.int {
	if value {
		return 1
	}
	return 0
}
