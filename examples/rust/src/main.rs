//! maskjpeg from Rust, through the maskjpeg crate: decode a mask, repair a
//! stored JPEG, show a rejection. Each result derefs to the library's own
//! buffer, released when it is dropped.
fn main() {
    let mask_5x3 = [0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00];
    let stored_jpeg = [
        0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11,
        0x12, 0xFF, 0x34, 0xFF, 0xD9,
    ];
    let not_a_jpeg = [0x00, 0x01, 0x02];

    let rgba = maskjpeg::decode_mask(&mask_5x3, 5, 3).expect("decode_mask failed");
    let alpha: Vec<String> = rgba.chunks_exact(4).map(|pixel| pixel[3].to_string()).collect();
    println!("decode_mask 5x3: {} bytes, alpha {}", rgba.len(), alpha.join(" "));

    let jpeg = maskjpeg::repair_jpeg(&stored_jpeg).expect("repair_jpeg failed");
    let hex: Vec<String> = jpeg.iter().map(|byte| format!("{:02X}", byte)).collect();
    println!(
        "repair_jpeg: {} bytes in, {} bytes out: {}",
        stored_jpeg.len(),
        jpeg.len(),
        hex.join(" ")
    );

    match maskjpeg::repair_jpeg(&not_a_jpeg) {
        Ok(_) => std::process::exit(1),
        Err(maskjpeg::Error::InvalidJpeg { length }) => println!(
            "rejected: {} bytes that are not a JPEG give no result, size 0",
            length
        ),
        Err(other) => panic!("unexpected error: {}", other),
    }
}
