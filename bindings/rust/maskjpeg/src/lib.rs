//! maskjpeg's two transforms for Rust:
//!
//! - [`decode_mask`]: an LZO1X-compressed 2-bit mask becomes white RGBA
//!   pixels whose alpha carries the mask code;
//! - [`repair_jpeg`]: a JPEG kept in the compact stored variant becomes a
//!   standard baseline stream; a standard stream comes back unchanged.
//!
//! Each result is a [`Buffer`] that owns the library's own allocation: it
//! derefs to `[u8]` with no copy and gives the memory back on drop; it
//! converts into a `Vec<u8>` and clones into Rust's heap. Failures are
//! [`Error`]s whose message says which limit or refusal it was, and which
//! convert into [`std::io::Error`] of the kind that fits: `InvalidInput` for
//! an argument outside the library's limits, `InvalidData` for a payload it
//! refuses, `OutOfMemory` when memory for the result cannot be had. Every
//! function may be called from any number of threads at once.
//!
//! ```no_run
//! let rgba = maskjpeg::decode_mask(&[0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00], 5, 3)?;
//! assert_eq!(rgba.len(), 5 * 3 * 4);
//! # Ok::<(), maskjpeg::Error>(())
//! ```
use std::ffi::c_void;
use std::fmt;
use std::io;
use std::ops::Deref;
use std::ptr::{self, NonNull};

use maskjpeg_sys as ffi;

/// The most pixels, width * height, a mask may have.
pub const MAX_MASK_PIXELS: u32 = ffi::MASKJPEG_MAX_MASK_PIXELS as u32;
/// The longest input [`repair_jpeg`] takes.
pub const MAX_JPEG_INPUT: usize = ffi::MASKJPEG_MAX_JPEG_INPUT as usize;

/// Why a call gave no result. [`Error::kind`] sorts the variants as
/// `std::io::Error` does.
#[derive(Debug, Clone, PartialEq, Eq)]
#[non_exhaustive]
pub enum Error {
    /// The payload is empty. (`InvalidInput`)
    Empty,
    /// The payload is longer than the library takes. (`InvalidInput`)
    TooLong { length: usize, limit: usize },
    /// The width or the height is 0 or above 2^31 - 1. (`InvalidInput`)
    Dimension { name: &'static str, value: u32 },
    /// width * height is above [`MAX_MASK_PIXELS`]. (`InvalidInput`)
    TooManyPixels { width: u32, height: u32 },
    /// The library refused the mask payload: cut short, corrupt, or longer
    /// than the mask. (`InvalidData`)
    InvalidMask { width: u32, height: u32, length: usize },
    /// The library refused the stream: not a JPEG it can repair.
    /// (`InvalidData`)
    InvalidJpeg { length: usize },
    /// The library gave no result, and a block of `needed` bytes for the
    /// result could not be had from the C heap right after, beside what the
    /// call holds while it allocates the result (a mask's 2-bit codes, the
    /// buffer a JPEG outgrew). (`OutOfMemory`)
    NoMemory { needed: usize },
}

impl Error {
    /// The `std::io::ErrorKind` this error converts to.
    pub fn kind(&self) -> io::ErrorKind {
        match self {
            Error::InvalidMask { .. } | Error::InvalidJpeg { .. } => io::ErrorKind::InvalidData,
            Error::NoMemory { .. } => io::ErrorKind::OutOfMemory,
            _ => io::ErrorKind::InvalidInput,
        }
    }
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match *self {
            Error::Empty => write!(f, "empty payload"),
            Error::TooLong { length, limit } => write!(
                f,
                "a payload of {} bytes is larger than the library's limit of {}",
                length, limit
            ),
            Error::Dimension { name, value } => {
                write!(f, "{} must be a positive 32-bit integer, not {}", name, value)
            }
            Error::TooManyPixels { width, height } => write!(
                f,
                "a {}x{} mask has {} pixels; the library's limit is {}",
                width,
                height,
                u64::from(width) * u64::from(height),
                MAX_MASK_PIXELS
            ),
            Error::InvalidMask { width, height, length } => {
                write!(f, "not a valid {}x{} mask payload ({} bytes)", width, height, length)
            }
            Error::InvalidJpeg { length } => {
                write!(f, "not a JPEG stream that can be repaired ({} bytes)", length)
            }
            Error::NoMemory { needed } => {
                write!(f, "out of memory: no block of {} bytes could be had for the result", needed)
            }
        }
    }
}

impl std::error::Error for Error {}

/// An `io::Error` of [`Error::kind`] whose inner error is this one (its
/// message the same, and `get_ref` gives it back for a downcast).
impl From<Error> for io::Error {
    fn from(error: Error) -> io::Error {
        io::Error::new(error.kind(), error)
    }
}

/// A result: the library's own allocation, released through it on drop, or,
/// for a clone, a copy in Rust's heap. It derefs to `[u8]`.
pub struct Buffer {
    bytes: Bytes,
}

enum Bytes {
    Library(LibraryBytes),
    Rust(Box<[u8]>),
}

/// A buffer the library allocated, `len` bytes, given back to it on drop.
struct LibraryBytes {
    data: NonNull<u8>,
    len: usize,
}

// The buffer is plain bytes that nothing else references, and the library
// may release a result on any thread: moving it across threads is sound, and
// so is sharing `&[u8]` views of it.
unsafe impl Send for LibraryBytes {}
unsafe impl Sync for LibraryBytes {}

impl Drop for LibraryBytes {
    fn drop(&mut self) {
        unsafe { ffi::free_mask_buffer(self.data.as_ptr().cast()) }
    }
}

impl Buffer {
    /// Takes ownership of what a call returned, `None` for a failed call.
    fn take(data: *mut u8, size: i32) -> Option<Buffer> {
        // A successful call returns a non-null buffer of `size` bytes.
        NonNull::new(data)
            .map(|data| Buffer { bytes: Bytes::Library(LibraryBytes { data, len: size as usize }) })
    }

    /// The bytes as a `Vec<u8>`: a copy of the library's buffer, which is
    /// then released; a clone's bytes are moved, not copied.
    pub fn into_vec(self) -> Vec<u8> {
        match self.bytes {
            Bytes::Library(_) => self.to_vec(),
            Bytes::Rust(bytes) => bytes.into_vec(),
        }
    }
}

impl Deref for Buffer {
    type Target = [u8];

    fn deref(&self) -> &[u8] {
        match &self.bytes {
            // The library's result holds `len` bytes and lives until drop.
            Bytes::Library(b) => unsafe { std::slice::from_raw_parts(b.data.as_ptr(), b.len) },
            Bytes::Rust(bytes) => bytes,
        }
    }
}

impl AsRef<[u8]> for Buffer {
    fn as_ref(&self) -> &[u8] {
        self
    }
}

/// A copy in Rust's heap, which owes the library nothing: the library has
/// no call that allocates a buffer for a caller, only its results.
impl Clone for Buffer {
    fn clone(&self) -> Buffer {
        Buffer { bytes: Bytes::Rust(self.to_vec().into_boxed_slice()) }
    }
}

impl From<Buffer> for Vec<u8> {
    fn from(buffer: Buffer) -> Vec<u8> {
        buffer.into_vec()
    }
}

impl fmt::Debug for Buffer {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Buffer").field("len", &self.len()).finish()
    }
}

extern "C" {
    fn malloc(size: usize) -> *mut c_void;
    fn free(block: *mut c_void);
}

/// The error for a call that gave no result: [`Error::NoMemory`] when a
/// block of `needed` bytes for the result and one of `work` bytes (what the
/// call holds beside it; 0 for nothing) cannot both be had from the C heap
/// now, else `refused`. The blocks are released at once and never touched;
/// each pointer goes through a volatile slot so that the compiler cannot
/// drop a pair of calls and assume success.
fn refused(needed: usize, work: usize, refused: Error) -> Error {
    let mut slots: [*mut c_void; 2] = [ptr::null_mut(); 2];
    let mut had = true;
    for (slot, size) in slots.iter_mut().zip([needed, work]) {
        if size == 0 {
            continue;
        }
        unsafe { ptr::write_volatile(slot, malloc(size)) };
        if unsafe { ptr::read_volatile(slot) }.is_null() {
            had = false;
            break;
        }
    }
    for slot in &mut slots {
        unsafe { free(ptr::read_volatile(slot)) };
    }
    if had {
        refused
    } else {
        Error::NoMemory { needed }
    }
}

fn input_length(data: &[u8], limit: usize) -> Result<i32, Error> {
    if data.is_empty() {
        return Err(Error::Empty);
    }
    if data.len() > limit {
        return Err(Error::TooLong { length: data.len(), limit });
    }
    Ok(data.len() as i32) // limit <= i32::MAX
}

fn dimension(name: &'static str, value: u32) -> Result<i32, Error> {
    match i32::try_from(value) {
        Ok(v) if v > 0 => Ok(v),
        _ => Err(Error::Dimension { name, value }),
    }
}

/// The RGBA pixels (4 bytes a pixel, rows with no gap) of an LZO1X-compressed
/// 2-bit mask of `width` x `height` pixels.
///
/// # Errors
///
/// Before the call: [`Error::Dimension`] for a width or height of 0 or above
/// 2^31 - 1, [`Error::TooManyPixels`], [`Error::Empty`]. After it:
/// [`Error::InvalidMask`] for a payload the library refuses, or
/// [`Error::NoMemory`] when width * height * 4 bytes cannot be had beside
/// the mask's 2-bit codes (a quarter of a byte a pixel, rounded up to whole
/// bytes in each row).
pub fn decode_mask(payload: &[u8], width: u32, height: u32) -> Result<Buffer, Error> {
    let (w, h) = (dimension("width", width)?, dimension("height", height)?);
    if u64::from(width) * u64::from(height) > u64::from(MAX_MASK_PIXELS) {
        return Err(Error::TooManyPixels { width, height });
    }
    let length = input_length(payload, i32::MAX as usize)?;
    let mut size = 0;
    let result = unsafe { ffi::decode_mask(payload.as_ptr(), length, w, h, &mut size) };
    // The pixels take at most 4 * MAX_MASK_PIXELS < 2^31 bytes. The library
    // holds the 2-bit codes, a byte for every 4 pixels of a row, while it
    // allocates the pixels.
    let needed = 4 * (width as usize) * (height as usize);
    let packed = (width as usize + 3) / 4 * (height as usize);
    Buffer::take(result, size).ok_or_else(|| {
        refused(needed, packed, Error::InvalidMask { width, height, length: payload.len() })
    })
}

/// The standard baseline JPEG stream for a stored one; a standard stream
/// comes back unchanged.
///
/// # Errors
///
/// Before the call: [`Error::Empty`], [`Error::TooLong`] past
/// [`MAX_JPEG_INPUT`]. After it: [`Error::InvalidJpeg`] for a stream the
/// library cannot repair, or [`Error::NoMemory`] when twice its length
/// cannot be had (beside the first, smaller buffer for a scan so full of FF
/// bytes that the library outgrows it). An input of one byte, or whose first
/// byte is not FF, is always [`Error::InvalidJpeg`]: the library refuses it
/// before it allocates anything.
pub fn repair_jpeg(stored: &[u8]) -> Result<Buffer, Error> {
    let length = input_length(stored, MAX_JPEG_INPUT)?;
    let mut size = 0;
    let result = unsafe { ffi::repair_jpeg(stored.as_ptr(), length, &mut size) };
    Buffer::take(result, size).ok_or_else(|| {
        // The library writes into a first buffer with room for the input, a
        // byte in 64 for stuffing and 69 bytes more; a scan with more FF
        // bytes than that is moved into a larger one while the first is
        // still held.
        let n = stored.len();
        // No JPEG is one byte long or starts with another byte than FF,
        // and the library refuses those before it allocates anything:
        // their refusal is never memory.
        if n < 2 || stored[0] != 0xFF {
            return Error::InvalidJpeg { length: n };
        }
        let first = if stored.iter().filter(|&&b| b == 0xFF).nth(n / 64 + 64).is_some() {
            n + n / 64 + 69
        } else {
            0
        };
        refused(2 * n, first, Error::InvalidJpeg { length: n })
    })
}
