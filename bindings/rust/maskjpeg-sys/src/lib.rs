//! Raw declarations of the maskjpeg C library. The `maskjpeg` crate is the
//! safe interface; see its documentation and the library's header for the
//! contract of each function.
//!
//! With the `bundled` feature the library is compiled into the crate with
//! every external symbol prefixed `maskjpeg_sys_` (so that it cannot clash
//! with the installed library or another copy of LZO in the same program);
//! the declarations below link those names, and keep their own.
#![no_std]

use core::ffi::c_void;

/// The library's major version, which this crate's declarations are for.
pub const MASKJPEG_VERSION_MAJOR: i32 = 1;
/// The most pixels, width * height, a mask may have.
pub const MASKJPEG_MAX_MASK_PIXELS: i32 = 536_870_911;
/// The longest input `repair_jpeg` takes.
pub const MASKJPEG_MAX_JPEG_INPUT: i32 = 1_073_741_823;

// "system" is stdcall on 32-bit Windows and the C convention everywhere else:
// the library's MASKJPEG_CALL.
extern "system" {
    /// Expands an LZO1X-compressed 2-bit mask into RGBA pixels; NULL and
    /// `*out_size == 0` on failure.
    #[cfg_attr(feature = "bundled", link_name = "maskjpeg_sys_decode_mask")]
    pub fn decode_mask(
        data: *const u8,
        data_len: i32,
        width: i32,
        height: i32,
        out_size: *mut i32,
    ) -> *mut u8;

    /// Rewrites a stored JPEG as a standard baseline stream; NULL and
    /// `*out_size == 0` on failure.
    #[cfg_attr(feature = "bundled", link_name = "maskjpeg_sys_repair_jpeg")]
    pub fn repair_jpeg(data: *const u8, data_len: i32, out_size: *mut i32) -> *mut u8;

    /// Releases a result of either function; NULL does nothing.
    #[cfg_attr(feature = "bundled", link_name = "maskjpeg_sys_free_mask_buffer")]
    pub fn free_mask_buffer(buffer: *mut c_void);

    /// The same release operation as `free_mask_buffer`.
    #[cfg_attr(feature = "bundled", link_name = "maskjpeg_sys_free_jpeg_buffer")]
    pub fn free_jpeg_buffer(buffer: *mut c_void);
}
