//! Unpacking a whole pack to disk, as the tool does.

use std::any::Any;
use std::mem;
use std::os::raw::{c_char, c_void};
use std::panic::{self, AssertUnwindSafe};
use std::path::Path;

use crate::error::{check, Result};
use crate::ffi;
use crate::pack::Pack;
use crate::strings::{c_path, library_path, library_text};

/// Why `Pack::extract` skipped an entry: the numbers of
/// vorna_pack_skip_reason.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub enum SkipReason {
    /// Its name has a `..` element, a `:`, a NUL byte, or an element the file
    /// system cannot hold.
    LeadsOutside,
    /// Its path meets a link below the destination.
    ThroughLink,
    /// Its name has no element but empty and `.` ones.
    EmptyName,
    /// Its name is longer than any path the system can open.
    NameTooLong,
    /// A directory entry that holds data.
    DirectoryWithData,
    /// A reason that a later library added.
    Other(i32),
}

impl SkipReason {
    fn from_raw(reason: ffi::vorna_pack_skip_reason) -> SkipReason {
        match reason {
            1 => SkipReason::LeadsOutside,
            2 => SkipReason::ThroughLink,
            3 => SkipReason::EmptyName,
            4 => SkipReason::NameTooLong,
            5 => SkipReason::DirectoryWithData,
            other => SkipReason::Other(other),
        }
    }
}

/// What `ExtractOptions::on_skipped` is called with: the name of the skipped
/// entry, why, and why in words.
pub type OnSkipped<'a> = &'a mut dyn FnMut(&str, SkipReason, &str);

/// What `Pack::extract` does besides unpacking.
#[derive(Default)]
pub struct ExtractOptions<'a> {
    /// Threads that read and check entries ahead; 0 and 1: the calling one
    /// only.
    pub threads: u32,
    /// Called with the path of each file, in this system's form (it opens as
    /// it is, whatever bytes its name holds), once the file has its name, and
    /// of each directory an entry makes.
    pub on_written: Option<&'a mut dyn FnMut(&Path)>,
    /// Called with the name of each skipped entry, why, and why in words.
    pub on_skipped: Option<OnSkipped<'a>>,
}

impl Pack {
    /// Unpacks every entry below `destination`, with the tool's guarantees: a
    /// name that could lead outside it is skipped, nothing is written through
    /// a link, each file gets its name only once whole and checked, in pack
    /// order, and every file is on stable storage when it returns. On a
    /// failure no file is left half written.
    ///
    /// The callbacks run on the calling thread, in pack order. A panic in one
    /// stops the calls to either and resumes once the extraction has ended.
    pub fn extract<P: AsRef<Path>>(
        &self,
        destination: P,
        options: ExtractOptions<'_>,
    ) -> Result<()> {
        let destination = c_path(destination.as_ref())?;
        let mut callbacks = Callbacks {
            options,
            panic: None,
        };
        let raw_options = ffi::vorna_pack_extract_options {
            size: mem::size_of::<ffi::vorna_pack_extract_options>(),
            threads: callbacks.options.threads,
            on_written: callbacks
                .options
                .on_written
                .as_ref()
                .map(|_| on_written as ffi::vorna_pack_on_written),
            on_skipped: callbacks
                .options
                .on_skipped
                .as_ref()
                .map(|_| on_skipped as ffi::vorna_pack_on_skipped),
            context: (&mut callbacks as *mut Callbacks<'_>).cast::<c_void>(),
        };
        let outcome = check(unsafe {
            ffi::vorna_pack_extract(self.as_ptr(), destination.as_ptr(), &raw_options)
        });
        if let Some(payload) = callbacks.panic {
            panic::resume_unwind(payload);
        }
        outcome
    }
}

/// The caller's callbacks during one extraction. A panic may not unwind
/// through the C library: the first is caught and kept, and no callback
/// runs after it.
struct Callbacks<'a> {
    options: ExtractOptions<'a>,
    panic: Option<Box<dyn Any + Send>>,
}

impl Callbacks<'_> {
    fn guard(&mut self, call: impl FnOnce(&mut ExtractOptions<'_>)) {
        if self.panic.is_some() {
            return;
        }
        let options = &mut self.options;
        if let Err(payload) = panic::catch_unwind(AssertUnwindSafe(|| call(options))) {
            self.panic = Some(payload);
        }
    }
}

unsafe extern "C" fn on_written(context: *mut c_void, path: *const c_char) {
    let callbacks = &mut *context.cast::<Callbacks<'_>>();
    let path = library_path(path);
    callbacks.guard(|options| {
        if let Some(on_written) = options.on_written.as_mut() {
            on_written(&path);
        }
    });
}

unsafe extern "C" fn on_skipped(
    context: *mut c_void,
    name: *const c_char,
    reason: ffi::vorna_pack_skip_reason,
    reason_text: *const c_char,
) {
    let callbacks = &mut *context.cast::<Callbacks<'_>>();
    let (name, text) = (library_text(name), library_text(reason_text));
    callbacks.guard(|options| {
        if let Some(on_skipped) = options.on_skipped.as_mut() {
            on_skipped(&name, SkipReason::from_raw(reason), &text);
        }
    });
}
