package vornapack

import (
	"io/fs"
	"sync"
)

// calls counts the calls in flight on a pack, so that closing it waits for
// them and refuses new ones: the C library must see no call on a pack, or
// on its streams, once it is closed. A call may run inside another (an
// Extract callback that reads the pack), which a read-write lock would not
// allow.
type calls struct {
	mu       sync.Mutex
	idle     *sync.Cond // on mu; signalled when inFlight drops to 0
	closed   bool
	inFlight int
}

func newCalls() *calls {
	c := &calls{}
	c.idle = sync.NewCond(&c.mu)
	return c
}

// enter admits one call, unless the pack is closed or closing.
func (c *calls) enter() error {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.closed {
		return fs.ErrClosed
	}
	c.inFlight++
	return nil
}

// leave ends a call that enter admitted.
func (c *calls) leave() {
	c.mu.Lock()
	defer c.mu.Unlock()
	c.inFlight--
	if c.inFlight == 0 {
		c.idle.Broadcast()
	}
}

// close refuses every later call and waits until none is in flight. It
// reports whether it closed the pack, false when it was closed already.
func (c *calls) close() bool {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.closed {
		return false
	}
	c.closed = true
	for c.inFlight > 0 {
		c.idle.Wait()
	}
	return true
}
