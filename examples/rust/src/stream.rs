//! One entry read in pieces.

use std::io::{self, Read};
use std::marker::PhantomData;
use std::ptr::{self, NonNull};

use crate::error::{check, Error, Result};
use crate::ffi;
use crate::pack::Pack;

/// One entry of a pack read in pieces, with a small fixed amount of memory
/// whatever its size; what `Pack::open_entry` gives. `read` gives 0 only once
/// the whole entry has passed its checks (size, CRC-32, Deflate data); a
/// damaged entry fails with `io::ErrorKind::InvalidData` instead, holding the
/// library's `Error` (`Status::Damaged`), and the bytes read before must be
/// dropped. After the end or a failure every read gives the same.
pub struct EntryReader<'pack> {
    raw: NonNull<ffi::vorna_pack_stream>,
    pack: PhantomData<&'pack Pack>,
}

// A stream may move between threads; it is used by one at a time, which
// `read(&mut self)` ensures.
unsafe impl Send for EntryReader<'_> {}

impl Pack {
    /// Opens entry `index` for reading in pieces.
    pub fn open_entry(&self, index: usize) -> Result<EntryReader<'_>> {
        let mut raw = ptr::null_mut();
        check(unsafe { ffi::vorna_pack_stream_open(self.as_ptr(), index, &mut raw) })?;
        match NonNull::new(raw) {
            Some(raw) => Ok(EntryReader {
                raw,
                pack: PhantomData,
            }),
            None => Err(Error::invalid_argument(
                "vorna_pack_stream_open gave no stream".to_owned(),
            )),
        }
    }
}

impl Read for EntryReader<'_> {
    fn read(&mut self, buffer: &mut [u8]) -> io::Result<usize> {
        if buffer.is_empty() {
            return Ok(0); // the library needs room to tell the end
        }
        let mut length = 0;
        check(unsafe {
            ffi::vorna_pack_stream_read(
                self.raw.as_ptr(),
                buffer.as_mut_ptr().cast(),
                buffer.len(),
                &mut length,
            )
        })?;
        Ok(length)
    }
}

impl Drop for EntryReader<'_> {
    fn drop(&mut self) {
        unsafe { ffi::vorna_pack_stream_close(self.raw.as_ptr()) }
    }
}
