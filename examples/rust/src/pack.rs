//! An open pack: its version, its entries, and reading them whole.

use std::path::Path;
use std::ptr::{self, NonNull};
use std::slice;

use crate::error::{check, Error, Result};
use crate::ffi;
use crate::strings::{c_path, c_string};

/// One entry of a pack, as its directory describes it.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Entry {
    /// The name as stored, `\css\site.css` for instance, decoded from UTF-8
    /// (what the tool writes); bytes that are not UTF-8 become U+FFFD.
    pub name: String,
    /// The uncompressed size the directory records; reading proves it.
    pub size: u64,
    /// When the file was last modified: seconds since 1970-01-01 00:00:00 UTC.
    pub modified: i64,
}

/// An open pack, closed when dropped. Its streams borrow it, so none
/// outlives it.
pub struct Pack {
    raw: NonNull<ffi::vorna_pack>,
}

// The library lets every reading function be called from several threads at
// once on one pack; only closing, which Drop does, must come last.
unsafe impl Send for Pack {}
unsafe impl Sync for Pack {}

impl Pack {
    /// Opens the pack file at `path` unless it is not newer than
    /// `held_version`, the version of the contents the application has (0
    /// for none): then it fails with `Status::NoNewContents`, after reading
    /// nothing but the frame.
    pub fn open<P: AsRef<Path>>(path: P, held_version: i64) -> Result<Pack> {
        let path = c_path(path.as_ref())?;
        let mut raw = ptr::null_mut();
        check(unsafe { ffi::vorna_pack_open(path.as_ptr(), held_version, &mut raw) })?;
        match NonNull::new(raw) {
            Some(raw) => Ok(Pack { raw }),
            None => Err(Error::invalid_argument(
                "vorna_pack_open gave no pack".to_owned(),
            )),
        }
    }

    /// The version of the pack at `path`, read from its frame alone,
    /// whatever version is held.
    pub fn probe<P: AsRef<Path>>(path: P) -> Result<i64> {
        let path = c_path(path.as_ref())?;
        let mut version = 0;
        check(unsafe { ffi::vorna_pack_probe(path.as_ptr(), &mut version) })?;
        Ok(version)
    }

    /// The pack's version: keep it and pass it as `held_version` next time.
    pub fn version(&self) -> i64 {
        unsafe { ffi::vorna_pack_version(self.as_ptr()) }
    }

    /// The number of entries.
    pub fn len(&self) -> usize {
        unsafe { ffi::vorna_pack_count(self.as_ptr()) }
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    /// Describes entry `index`, counted from 0 in pack order.
    pub fn entry(&self, index: usize) -> Result<Entry> {
        let mut described = ffi::vorna_pack_entry {
            name: ptr::null(),
            size: 0,
            modified: 0,
        };
        check(unsafe { ffi::vorna_pack_entry_at(self.as_ptr(), index, &mut described) })?;
        // The whole stored name, which a NUL byte inside would cut short.
        let mut name = ptr::null();
        let mut length = 0;
        check(unsafe { ffi::vorna_pack_entry_name(self.as_ptr(), index, &mut name, &mut length) })?;
        let name = unsafe { slice::from_raw_parts(name.cast::<u8>(), length) };
        Ok(Entry {
            name: String::from_utf8_lossy(name).into_owned(),
            size: described.size,
            modified: described.modified,
        })
    }

    /// Every entry, in pack order.
    pub fn entries(&self) -> Result<Vec<Entry>> {
        (0..self.len()).map(|index| self.entry(index)).collect()
    }

    /// The index of the entry named `name`. `/` and `\` are the same
    /// separator and the leading one may be left out; of two equal names the
    /// later wins, as on disk. Fails with `Status::NotFound`.
    pub fn find(&self, name: &str) -> Result<usize> {
        let name = c_string(name.as_bytes().to_vec(), "the name")?;
        let mut index = 0;
        check(unsafe { ffi::vorna_pack_find(self.as_ptr(), name.as_ptr(), &mut index) })?;
        Ok(index)
    }

    /// The whole content of entry `index`, checked. An entry too large to
    /// hold is read through `open_entry`.
    pub fn read(&self, index: usize) -> Result<Vec<u8>> {
        let entry = self.entry(index)?;
        let size = usize::try_from(entry.size).map_err(|_| {
            Error::out_of_memory(format!(
                "read {}: the entry holds {} bytes, more than memory can",
                entry.name, entry.size
            ))
        })?;
        // The size is what the directory claims: memory that cannot be had
        // is an error, not the end of the process.
        let mut content = Vec::new();
        content.try_reserve_exact(size).map_err(|_| {
            Error::out_of_memory(format!(
                "read {}: {} bytes cannot be had for the entry",
                entry.name, size
            ))
        })?;
        content.resize(size, 0);
        check(unsafe {
            ffi::vorna_pack_read(
                self.as_ptr(),
                index,
                content.as_mut_ptr().cast(),
                content.len(),
            )
        })?;
        Ok(content)
    }

    /// Reads and checks every entry, in order. The first failure carries the
    /// entry's index in `Error::entry`.
    pub fn verify(&self) -> Result<()> {
        let mut bad_index = 0;
        check(unsafe { ffi::vorna_pack_verify(self.as_ptr(), &mut bad_index) })
            .map_err(|error| error.with_entry(bad_index))
    }

    pub(crate) fn as_ptr(&self) -> *const ffi::vorna_pack {
        self.raw.as_ptr()
    }
}

impl Drop for Pack {
    fn drop(&mut self) {
        unsafe { ffi::vorna_pack_close(self.raw.as_ptr()) }
    }
}

impl std::fmt::Debug for Pack {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("Pack")
            .field("version", &self.version())
            .field("len", &self.len())
            .finish()
    }
}
