#pragma once

// The one way into a pack's ZIP body: the frame probed, a pack the reader
// already holds refused, and the archive opened in place, through a window
// of the pack that holds the body alone.

#include <cstdint>

#include "core/error.h"
#include "core/io/streams.h"
#include "res/zip/reader_window.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// An open pack body. The archive reads the window, so a body stays where it
// was opened: it is neither copied nor moved.
struct PackBody {
  PackBody() = default;
  PackBody(const PackBody&) = delete;
  PackBody& operator=(const PackBody&) = delete;

  // The pack's version, once the probe has found it newer than the one
  // held; 0 until then.
  std::int64_t version = 0;
  zip::ReaderWindow window;  // the body's bytes of the pack
  zip::ZipReader archive;
};

// Opens the body of the pack of `size` bytes behind `pack`, which must
// outlive `body`. A pack whose version is not greater than `held_version`,
// or a file that is no pack, is refused with HeldVersionRefusal's "no new
// contents" after the frame's three fields are read; otherwise `body` gets
// the version, the window and the archive, whose directory is read. On
// failure returns the refusal or the ZIP reader's error. Exceptions of the
// source or of memory running out pass through.
core::Error OpenPackBody(core::IReaderAt& pack, std::int64_t size, std::int64_t held_version,
                         PackBody& body);

}  // namespace vorna::res::pack
