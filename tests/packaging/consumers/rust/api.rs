//! The maskjpeg crate as a user's crate gets it from a registry: results,
//! errors with their messages, and buffers that move between threads.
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
    let cases: [(Result<Buffer, Error>, &str); 6] = [
        (repair_jpeg(&[0, 1, 2]), "not a JPEG stream that can be repaired (3 bytes)"),
        (repair_jpeg(&[]), "empty payload"),
        (decode_mask(&MASK_5X3[..4], 5, 3), "not a valid 5x3 mask payload (4 bytes)"),
        (decode_mask(&MASK_5X3, 0, 3), "width must be a positive 32-bit integer, not 0"),
        (decode_mask(&MASK_5X3, 1, 1 << 31), "height must be a positive 32-bit integer, not 2147483648"),
        (
            decode_mask(&MASK_5X3, 32768, 16384),
            "a 32768x16384 mask has 536870912 pixels; the library's limit is 536870911",
        ),
    ];
    for (result, message) in cases {
        let error = result.expect_err(message);
        assert_eq!(error.to_string(), message);
        let _: &dyn std::error::Error = &error;
    }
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
