//! Reads vorna-pack packs through the library's C interface, libvorna-pack.
//!
//! ```no_run
//! use std::io;
//! use vorna_pack::{Pack, Status};
//!
//! # fn main() -> Result<(), Box<dyn std::error::Error>> {
//! # let mut held = 0;
//! let pack = match Pack::open("site.pack", held) {
//!     // What is held is current.
//!     Err(error) if error.status() == Status::NoNewContents => return Ok(()),
//!     opened => opened?,
//! };
//! let page = pack.read(pack.find("index.html")?)?;               // whole and checked
//! let mut video = pack.open_entry(pack.find("video/intro.webm")?)?; // in pieces
//! io::copy(&mut video, &mut std::fs::File::create("intro.webm")?)?; // checked at the end
//! held = pack.version();                                             // kept for next time
//! # Ok(())
//! # }
//! ```
//!
//! The library keeps the text of a failed call per thread; each call here
//! reads it on the calling thread right after the call, into the `Error`.
//! A `Pack` may be shared between threads; an `EntryReader` borrows its
//! pack, so it is closed before the pack.

mod error;
mod extract;
mod ffi;
mod pack;
mod stream;
mod strings;

pub use error::{Error, Result, Status};
pub use extract::{ExtractOptions, OnSkipped, SkipReason};
pub use pack::{Entry, Pack};
pub use stream::EntryReader;
