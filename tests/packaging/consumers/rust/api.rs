//! The maskjpeg crate as a user's crate gets it from a registry: results,
//! errors with their messages and kinds, buffers that convert, clone and
//! move between threads, and out of memory told from a bad payload.
use std::io::ErrorKind;

use maskjpeg::{decode_mask, repair_jpeg, Buffer, Error};

const MASK_5X3: [u8; 10] = [0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00];
const STORED: [u8; 20] = [
    0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x12,
    0xFF, 0x34, 0xFF, 0xD9,
];
const REPAIRED: [u8; 22] = [
    0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00,
    0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9,
];

#[test]
fn results() {
    let rgba = decode_mask(&MASK_5X3, 5, 3).unwrap();
    let alpha: Vec<u8> = rgba.chunks_exact(4).map(|p| p[3]).collect();
    assert_eq!(alpha, [0, 1, 1, 128, 128, 128, 1, 1, 0, 1, 128, 128, 128, 128, 1]);
    assert!(rgba.chunks_exact(4).all(|p| p[..3] == [0xFF; 3]));
    assert_eq!(&*repair_jpeg(&STORED).unwrap(), &REPAIRED[..]);
    assert_eq!(&*repair_jpeg(&REPAIRED).unwrap(), &REPAIRED[..]);
}

#[test]
fn errors() {
    use ErrorKind::{InvalidData, InvalidInput};
    let cases: [(Result<Buffer, Error>, ErrorKind, &str); 6] = [
        (repair_jpeg(&[0, 1, 2]), InvalidData, "not a JPEG stream that can be repaired (3 bytes)"),
        (repair_jpeg(&[]), InvalidInput, "empty payload"),
        (decode_mask(&MASK_5X3[..4], 5, 3), InvalidData, "not a valid 5x3 mask payload (4 bytes)"),
        (
            decode_mask(&MASK_5X3, 0, 3),
            InvalidInput,
            "width must be a positive 32-bit integer, not 0",
        ),
        (
            decode_mask(&MASK_5X3, 1, 1 << 31),
            InvalidInput,
            "height must be a positive 32-bit integer, not 2147483648",
        ),
        (
            decode_mask(&MASK_5X3, 32768, 16384),
            InvalidInput,
            "a 32768x16384 mask has 536870912 pixels; the library's limit is 536870911",
        ),
    ];
    for (result, kind, message) in cases {
        let error = result.expect_err(message);
        assert_eq!(error.to_string(), message);
        assert_eq!(error.kind(), kind, "{}", message);
        // As an io::Error: the same kind and message, and the error inside.
        let io = std::io::Error::from(error.clone());
        assert_eq!((io.kind(), io.to_string()), (kind, message.to_string()));
        assert_eq!(io.get_ref().and_then(|e| e.downcast_ref::<Error>()), Some(&error));
    }
    let no_memory = Error::NoMemory { needed: 1 << 30 };
    assert_eq!(std::io::Error::from(no_memory).kind(), ErrorKind::OutOfMemory);
}

#[test]
fn buffers_cross_threads() {
    fn send_sync<T: Send + Sync>() {}
    send_sync::<Buffer>();
    let made: Vec<Buffer> = (0..4)
        .map(|_| std::thread::spawn(|| repair_jpeg(&STORED).unwrap()))
        .map(|t| t.join().unwrap())
        .collect();
    // Dropped here, on another thread than the ones that made them.
    std::thread::spawn(move || assert!(made.iter().all(|b| **b == REPAIRED))).join().unwrap();
}

#[test]
fn buffers_convert_and_clone() {
    let made = repair_jpeg(&STORED).unwrap();
    let copy = made.clone();
    assert_eq!(Vec::from(made), REPAIRED); // the library's buffer released here
    assert_eq!(*copy, REPAIRED);
    let again = copy.clone();
    let vec = copy.into_vec();
    assert_eq!((vec, &*again), (REPAIRED.to_vec(), &REPAIRED[..]));
}

/// Out of memory is told from a bad payload: in a child process whose
/// address space is capped at what it holds now plus 256 MiB, a payload
/// that decodes fine into a 1 GiB mask, and a 200 MiB stored JPEG whose scan
/// is all FF (twice as long once stuffed), are `NoMemory`; a cut payload of
/// a small mask is still `InvalidMask`, and 200 MiB whose first byte is 00
/// `InvalidJpeg`. Where a check for the result's block
/// alone would pass, and call the payload bad, the library still fails, as
/// it holds a second block: with 1 GiB + 128 MiB to spare, a 1-pixel wide
/// mask of 1 GiB of pixels (beside its 256 MiB of 2-bit codes); with 500 MiB,
/// the 200 MiB JPEG (its 400 MiB beside the 203 MiB buffer it outgrew).
#[cfg(all(target_os = "linux", any(target_arch = "x86_64", target_arch = "aarch64")))]
#[test]
fn out_of_memory_is_not_a_bad_payload() {
    const CHILD: &str = "MASKJPEG_RUST_MEMORY_CHILD";
    if std::env::var_os(CHILD).is_none() {
        let out = std::process::Command::new(std::env::current_exe().unwrap())
            .args(["out_of_memory_is_not_a_bad_payload", "--exact", "--nocapture"])
            .env(CHILD, "1")
            .output()
            .unwrap();
        let text = String::from_utf8_lossy(&out.stdout) + String::from_utf8_lossy(&out.stderr);
        assert!(out.status.success() && text.contains("1 passed"), "the capped child:\n{}", text);
        return;
    }
    extern "C" {
        fn getrlimit(resource: i32, limit: *mut [u64; 2]) -> i32;
        fn setrlimit(resource: i32, limit: *const [u64; 2]) -> i32;
    }
    const RLIMIT_AS: i32 = 9;
    let mut stored = STORED[..16].to_vec();
    stored.resize(16 + (200 << 20), 0xFF);
    stored.extend_from_slice(&[0xFF, 0xD9]);
    let not_jpeg = vec![0u8; stored.len()]; // as long, but never a JPEG
    let status = std::fs::read_to_string("/proc/self/status").unwrap();
    let kb: u64 = status
        .lines()
        .find_map(|line| line.strip_prefix("VmSize:"))
        .and_then(|size| size.trim().trim_end_matches("kB").trim().parse().ok())
        .expect("VmSize in /proc/self/status");
    let mut limit = [0u64; 2];
    let mut spare = |bytes: u64| unsafe {
        assert_eq!(getrlimit(RLIMIT_AS, &mut limit), 0);
        limit[0] = (kb << 10) + bytes;
        assert_eq!(setrlimit(RLIMIT_AS, &limit), 0);
    };
    spare((1 << 30) + (128 << 20));
    assert_eq!(
        decode_mask(&MASK_5X3, 1, 1 << 28).unwrap_err(),
        Error::NoMemory { needed: 1 << 30 }
    );
    spare(500 << 20);
    assert_eq!(repair_jpeg(&stored).unwrap_err(), Error::NoMemory { needed: 2 * stored.len() });
    spare(256 << 20);
    let error = decode_mask(&MASK_5X3, 16384, 16384).unwrap_err();
    assert_eq!(error, Error::NoMemory { needed: 1 << 30 });
    assert_eq!(error.kind(), ErrorKind::OutOfMemory);
    assert_eq!(
        error.to_string(),
        "out of memory: no block of 1073741824 bytes could be had for the result"
    );
    assert_eq!(repair_jpeg(&stored).unwrap_err(), Error::NoMemory { needed: 2 * stored.len() });
    assert!(matches!(decode_mask(&MASK_5X3[..4], 5, 3), Err(Error::InvalidMask { .. })));
    assert_eq!(repair_jpeg(&not_jpeg).unwrap_err(), Error::InvalidJpeg { length: not_jpeg.len() });
}
