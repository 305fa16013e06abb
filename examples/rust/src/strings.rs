//! Paths and names as the library takes them: NUL-terminated bytes, UTF-8
//! where the system's own paths are not bytes already.

use std::ffi::{CStr, CString};
use std::os::raw::c_char;
use std::path::{Path, PathBuf};

use crate::error::{Error, Result};

/// `text` as a C string; a NUL byte inside, which would cut it short, is
/// refused.
pub(crate) fn c_string(text: Vec<u8>, what: &str) -> Result<CString> {
    CString::new(text).map_err(|error| {
        let text = String::from_utf8_lossy(&error.into_vec()).into_owned();
        Error::invalid_argument(format!("{} {:?} holds a NUL byte", what, text))
    })
}

pub(crate) fn c_path(path: &Path) -> Result<CString> {
    c_string(path_bytes(path)?, "the path")
}

#[cfg(unix)]
fn path_bytes(path: &Path) -> Result<Vec<u8>> {
    use std::os::unix::ffi::OsStrExt;
    Ok(path.as_os_str().as_bytes().to_vec())
}

#[cfg(not(unix))]
fn path_bytes(path: &Path) -> Result<Vec<u8>> {
    // Windows paths are UTF-16; the library takes their UTF-8 form.
    match path.to_str() {
        Some(text) => Ok(text.as_bytes().to_vec()),
        None => Err(Error::invalid_argument(format!(
            "the path {} is not valid Unicode",
            path.display()
        ))),
    }
}

/// A path the library gives, as the system names it: on Unix its bytes as
/// they are, since a name there need not be UTF-8; elsewhere the library's
/// UTF-8, which it made from the system's own UTF-16.
#[cfg(unix)]
pub(crate) unsafe fn library_path(path: *const c_char) -> PathBuf {
    use std::ffi::OsStr;
    use std::os::unix::ffi::OsStrExt;
    PathBuf::from(OsStr::from_bytes(CStr::from_ptr(path).to_bytes()))
}

#[cfg(not(unix))]
pub(crate) unsafe fn library_path(path: *const c_char) -> PathBuf {
    PathBuf::from(library_text(path))
}

/// A copy of a NUL-terminated string that the library owns and keeps; bytes
/// that are not UTF-8 become U+FFFD.
pub(crate) unsafe fn library_text(text: *const c_char) -> String {
    CStr::from_ptr(text).to_string_lossy().into_owned()
}
