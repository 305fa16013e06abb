//! The C interface, vorna-pack/vorna_pack.h, as the library exports it.
//! Every function is cdecl, which `extern "C"` is on every target.

#![allow(non_camel_case_types)]

use std::os::raw::{c_char, c_int, c_uint, c_void};

#[repr(C)]
pub struct vorna_pack {
    _opaque: [u8; 0],
}

#[repr(C)]
pub struct vorna_pack_stream {
    _opaque: [u8; 0],
}

/// vorna_pack_status, an enum, which C passes as an int.
pub type vorna_pack_status = c_int;
pub const VORNA_PACK_OK: vorna_pack_status = 0;

/// vorna_pack_skip_reason, an enum, which C passes as an int.
pub type vorna_pack_skip_reason = c_int;

#[repr(C)]
pub struct vorna_pack_entry {
    /// The library's, valid until the pack is closed.
    pub name: *const c_char,
    pub size: u64,
    pub modified: i64,
}

pub type vorna_pack_on_written =
    unsafe extern "C" fn(context: *mut c_void, path_utf8: *const c_char);
pub type vorna_pack_on_skipped = unsafe extern "C" fn(
    context: *mut c_void,
    name: *const c_char,
    reason: vorna_pack_skip_reason,
    reason_text: *const c_char,
);

#[repr(C)]
pub struct vorna_pack_extract_options {
    pub size: usize,
    pub threads: c_uint,
    pub on_written: Option<vorna_pack_on_written>,
    pub on_skipped: Option<vorna_pack_on_skipped>,
    pub context: *mut c_void,
}

extern "C" {
    pub fn vorna_pack_open(
        path_utf8: *const c_char,
        held_version: i64,
        pack: *mut *mut vorna_pack,
    ) -> vorna_pack_status;
    pub fn vorna_pack_close(pack: *mut vorna_pack);
    pub fn vorna_pack_probe(path_utf8: *const c_char, version: *mut i64) -> vorna_pack_status;
    pub fn vorna_pack_version(pack: *const vorna_pack) -> i64;
    pub fn vorna_pack_count(pack: *const vorna_pack) -> usize;
    pub fn vorna_pack_entry_at(
        pack: *const vorna_pack,
        index: usize,
        entry: *mut vorna_pack_entry,
    ) -> vorna_pack_status;
    pub fn vorna_pack_entry_name(
        pack: *const vorna_pack,
        index: usize,
        name: *mut *const c_char,
        length: *mut usize,
    ) -> vorna_pack_status;
    pub fn vorna_pack_find(
        pack: *const vorna_pack,
        name: *const c_char,
        index: *mut usize,
    ) -> vorna_pack_status;
    pub fn vorna_pack_read(
        pack: *const vorna_pack,
        index: usize,
        buffer: *mut c_void,
        capacity: usize,
    ) -> vorna_pack_status;
    pub fn vorna_pack_stream_open(
        pack: *const vorna_pack,
        index: usize,
        stream: *mut *mut vorna_pack_stream,
    ) -> vorna_pack_status;
    pub fn vorna_pack_stream_read(
        stream: *mut vorna_pack_stream,
        buffer: *mut c_void,
        capacity: usize,
        length: *mut usize,
    ) -> vorna_pack_status;
    pub fn vorna_pack_stream_close(stream: *mut vorna_pack_stream);
    pub fn vorna_pack_verify(pack: *const vorna_pack, bad_index: *mut usize) -> vorna_pack_status;
    pub fn vorna_pack_extract(
        pack: *const vorna_pack,
        destination_utf8: *const c_char,
        options: *const vorna_pack_extract_options,
    ) -> vorna_pack_status;
    pub fn vorna_pack_last_error() -> *const c_char;
}
