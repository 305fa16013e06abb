//! The library's failures: its status beside its text.

use std::fmt;
use std::io;

use crate::ffi;
use crate::strings::library_text;

/// What a failed call did: the numbers of vorna_pack_status, which never
/// change meaning.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub enum Status {
    /// The pack is not newer than the version held.
    NoNewContents,
    /// The file is no pack: too short, or its magic, trailer or version is
    /// wrong.
    NotAPack,
    /// The pack's directory, or the entry read, fails a check.
    Damaged,
    /// The system failed to open or read the file.
    IoError,
    /// No entry has the name asked for.
    NotFound,
    /// The caller's mistake: a NUL byte in a name, an index out of range.
    InvalidArgument,
    /// Memory ran out.
    OutOfMemory,
    /// A status that a later library added.
    Other(i32),
}

impl Status {
    fn from_raw(status: ffi::vorna_pack_status) -> Status {
        match status {
            1 => Status::NoNewContents,
            2 => Status::NotAPack,
            3 => Status::Damaged,
            4 => Status::IoError,
            5 => Status::NotFound,
            6 => Status::InvalidArgument,
            7 => Status::OutOfMemory,
            other => Status::Other(other),
        }
    }

    /// The vorna_pack_status number.
    pub fn code(self) -> i32 {
        match self {
            Status::NoNewContents => 1,
            Status::NotAPack => 2,
            Status::Damaged => 3,
            Status::IoError => 4,
            Status::NotFound => 5,
            Status::InvalidArgument => 6,
            Status::OutOfMemory => 7,
            Status::Other(code) => code,
        }
    }
}

/// A failed call: the library's status and its text, such as
/// "not found: css/missing.css".
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Error {
    status: Status,
    message: String,
    entry: Option<usize>,
}

pub type Result<T> = std::result::Result<T, Error>;

impl Error {
    pub fn status(&self) -> Status {
        self.status
    }

    /// The library's text.
    pub fn message(&self) -> &str {
        &self.message
    }

    /// The entry that failed, where `Pack::verify` found one.
    pub fn entry(&self) -> Option<usize> {
        self.entry
    }

    pub(crate) fn invalid_argument(message: String) -> Error {
        Error {
            status: Status::InvalidArgument,
            message,
            entry: None,
        }
    }

    pub(crate) fn out_of_memory(message: String) -> Error {
        Error {
            status: Status::OutOfMemory,
            message,
            entry: None,
        }
    }

    pub(crate) fn with_entry(self, index: usize) -> Error {
        Error {
            entry: Some(index),
            ..self
        }
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl std::error::Error for Error {}

/// For `std::io::Read`: the library's Error stays inside, for
/// `io::Error::get_ref` and `into_inner`.
impl From<Error> for io::Error {
    fn from(error: Error) -> io::Error {
        let kind = match error.status {
            Status::Damaged | Status::NotAPack => io::ErrorKind::InvalidData,
            Status::NotFound => io::ErrorKind::NotFound,
            Status::InvalidArgument => io::ErrorKind::InvalidInput,
            Status::OutOfMemory => io::ErrorKind::OutOfMemory,
            _ => io::ErrorKind::Other,
        };
        io::Error::new(kind, error)
    }
}

/// The outcome of a call that returned `status`. A failure's text is read
/// here, right after the call and on its thread, which the text belongs to.
pub(crate) fn check(status: ffi::vorna_pack_status) -> Result<()> {
    if status == ffi::VORNA_PACK_OK {
        return Ok(());
    }
    let message = unsafe { library_text(ffi::vorna_pack_last_error()) };
    Err(Error {
        status: Status::from_raw(status),
        message,
        entry: None,
    })
}
