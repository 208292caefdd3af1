//! maskjpeg's two transforms for Rust:
//!
//! - [`decode_mask`]: an LZO1X-compressed 2-bit mask becomes white RGBA
//!   pixels whose alpha carries the mask code;
//! - [`repair_jpeg`]: a JPEG kept in the compact stored variant becomes a
//!   standard baseline stream; a standard stream comes back unchanged.
//!
//! Each result is a [`Buffer`] that owns the library's own allocation: it
//! derefs to `[u8]` with no copy and gives the memory back on drop. Failures
//! are [`Error`]s whose message says which limit or refusal it was. Every
//! function may be called from any number of threads at once.
//!
//! ```no_run
//! let rgba = maskjpeg::decode_mask(&[0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00], 5, 3)?;
//! assert_eq!(rgba.len(), 5 * 3 * 4);
//! # Ok::<(), maskjpeg::Error>(())
//! ```
use std::fmt;
use std::ops::Deref;
use std::ptr::NonNull;

use maskjpeg_sys as ffi;

/// The most pixels, width * height, a mask may have.
pub const MAX_MASK_PIXELS: u32 = ffi::MASKJPEG_MAX_MASK_PIXELS as u32;
/// The longest input [`repair_jpeg`] takes.
pub const MAX_JPEG_INPUT: usize = ffi::MASKJPEG_MAX_JPEG_INPUT as usize;

/// Why a call gave no result.
#[derive(Debug, Clone, PartialEq, Eq)]
#[non_exhaustive]
pub enum Error {
    /// The payload is empty.
    Empty,
    /// The payload is longer than the library takes.
    TooLong { length: usize, limit: usize },
    /// The width or the height is 0 or above 2^31 - 1.
    Dimension { name: &'static str, value: u32 },
    /// width * height is above [`MAX_MASK_PIXELS`].
    TooManyPixels { width: u32, height: u32 },
    /// The library refused the mask payload: cut short, corrupt, or longer
    /// than the mask (or memory ran out).
    InvalidMask { width: u32, height: u32, length: usize },
    /// The library refused the stream: not a JPEG it can repair (or memory
    /// ran out).
    InvalidJpeg { length: usize },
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
            Error::InvalidMask { width, height, length } => write!(
                f,
                "not a valid {}x{} mask payload ({} bytes)",
                width, height, length
            ),
            Error::InvalidJpeg { length } => {
                write!(f, "not a JPEG stream that can be repaired ({} bytes)", length)
            }
        }
    }
}

impl std::error::Error for Error {}

/// A result of the library: its own allocation, released through it on drop.
pub struct Buffer {
    data: NonNull<u8>,
    len: usize,
}

// The buffer is plain bytes that nothing else references, and the library
// may release a result on any thread: moving it across threads is sound, and
// so is sharing `&[u8]` views of it.
unsafe impl Send for Buffer {}
unsafe impl Sync for Buffer {}

impl Buffer {
    /// Takes ownership of what a call returned, `None` for a failed call.
    fn take(data: *mut u8, size: i32) -> Option<Buffer> {
        // A successful call returns a non-null buffer of `size` bytes.
        NonNull::new(data).map(|data| Buffer { data, len: size as usize })
    }
}

impl Deref for Buffer {
    type Target = [u8];

    fn deref(&self) -> &[u8] {
        // The library's result holds `len` bytes and lives until drop.
        unsafe { std::slice::from_raw_parts(self.data.as_ptr(), self.len) }
    }
}

impl AsRef<[u8]> for Buffer {
    fn as_ref(&self) -> &[u8] {
        self
    }
}

impl fmt::Debug for Buffer {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Buffer").field("len", &self.len).finish()
    }
}

impl Drop for Buffer {
    fn drop(&mut self) {
        unsafe { ffi::free_mask_buffer(self.data.as_ptr().cast()) }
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
pub fn decode_mask(payload: &[u8], width: u32, height: u32) -> Result<Buffer, Error> {
    let (w, h) = (dimension("width", width)?, dimension("height", height)?);
    if u64::from(width) * u64::from(height) > u64::from(MAX_MASK_PIXELS) {
        return Err(Error::TooManyPixels { width, height });
    }
    let length = input_length(payload, i32::MAX as usize)?;
    let mut size = 0;
    let result = unsafe { ffi::decode_mask(payload.as_ptr(), length, w, h, &mut size) };
    Buffer::take(result, size).ok_or(Error::InvalidMask { width, height, length: payload.len() })
}

/// The standard baseline JPEG stream for a stored one; a standard stream
/// comes back unchanged.
pub fn repair_jpeg(stored: &[u8]) -> Result<Buffer, Error> {
    let length = input_length(stored, MAX_JPEG_INPUT)?;
    let mut size = 0;
    let result = unsafe { ffi::repair_jpeg(stored.as_ptr(), length, &mut size) };
    Buffer::take(result, size).ok_or(Error::InvalidJpeg { length: stored.len() })
}
