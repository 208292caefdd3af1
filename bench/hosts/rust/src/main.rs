//! The Rust binding's calls for make bench-hosts: every payload in a folder
//! (written by write_payloads) converted through the `maskjpeg` crate of this
//! checkout, each timed call's result dropped before the next.
//!
//! Build and run (run.sh does this; BUILD is a build of the library; the
//! crates that maskjpeg-sys builds with, pkg-config and cc, come from
//! Debian's /usr/share/cargo/registry, offline):
//!
//! ```sh
//! cd bench/hosts/rust
//! # the library's directory, without pkg-config:
//! MASKJPEG_LIB_DIR="$LIBDIR" CARGO_TARGET_DIR="$BUILD/bench-hosts-rust" \
//!   cargo build --release --offline \
//!   --config 'source.crates-io.replace-with="debian"' \
//!   --config 'source.debian.directory="/usr/share/cargo/registry"'
//! # or an installed library, through its maskjpeg.pc: PKG_CONFIG_PATH="$PKGCONFIG"
//! # in place of MASKJPEG_LIB_DIR.
//! LD_LIBRARY_PATH="$LIBDIR" "$BUILD/bench-hosts-rust/release/maskjpeg-bench-host" \
//!   PAYLOAD_DIR SECONDS_PER_CASE
//! ```
//!
//! prints rust<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL, two lines per file
//! in the files' name order. KIND default is `Vec::from(decode_mask(..)?)`:
//! owned bytes in Rust's heap, the type a program stores or hands to an API
//! that takes a `Vec<u8>`, so the line holds the copy out of the library's
//! buffer (the Rust counterpart of Go's fresh `[]byte`). fastest is the
//! `Buffer` the call returns, read in place and dropped, which releases the
//! library's buffer with no copy. Exits 1 if any call fails.
use std::process::exit;
use std::time::{Duration, Instant};
use std::{env, fs};

/// One case: its bytes, and for a mask its size (width 0 for a JPEG).
struct Payload {
    bytes: Vec<u8>,
    width: u32,
    height: u32,
}

fn call(p: &Payload) -> Result<maskjpeg::Buffer, maskjpeg::Error> {
    if p.width > 0 {
        maskjpeg::decode_mask(&p.bytes, p.width, p.height)
    } else {
        maskjpeg::repair_jpeg(&p.bytes)
    }
}

/// `n` calls of the default kind, each result a `Vec<u8>`, dropped.
fn owned(p: &Payload, n: u64) -> Result<usize, maskjpeg::Error> {
    let mut sink = 0;
    for _ in 0..n {
        let out: Vec<u8> = call(p)?.into();
        sink += std::hint::black_box(out).len();
    }
    Ok(sink)
}

/// `n` calls of the fastest kind, each result the library's buffer, dropped.
fn in_place(p: &Payload, n: u64) -> Result<usize, maskjpeg::Error> {
    let mut sink = 0;
    for _ in 0..n {
        let out = call(p)?;
        sink += std::hint::black_box(out).len();
    }
    Ok(sink)
}

type Kind = fn(&Payload, u64) -> Result<usize, maskjpeg::Error>;

/// Times `run` on `p` for about `budget`, after a warm-up that also sizes a
/// batch to about a twentieth of the budget, so that the clock is read far
/// less often than the library is called; nanoseconds per call.
fn measure(run: Kind, p: &Payload, budget: Duration) -> Result<f64, maskjpeg::Error> {
    let mut batch: u64 = 1;
    loop {
        let start = Instant::now();
        std::hint::black_box(run(p, batch)?);
        if start.elapsed() >= budget / 20 || batch >= 1 << 30 {
            break;
        }
        batch *= 2;
    }
    let (mut spent, mut calls) = (Duration::ZERO, 0u64);
    while spent < budget || calls < 3 {
        let start = Instant::now();
        std::hint::black_box(run(p, batch)?);
        spent += start.elapsed();
        calls += batch;
    }
    Ok(spent.as_nanos() as f64 / calls as f64)
}

/// A file's case (its name up to the first dot) and, for a mask, its size
/// from the name; `None` for a file that is no case.
fn parse(name: &str) -> Option<(&str, u32, u32)> {
    let (label, rest) = name.split_once('.')?;
    if label.starts_with("repair_jpeg-") {
        return Some((label, 0, 0));
    }
    if !label.starts_with("decode_mask-") {
        return None;
    }
    let size = rest.split('.').next()?;
    let (w, h) = size.split_once('x')?;
    let (width, height) = (w.parse().ok()?, h.parse().ok()?);
    (width > 0 && height > 0).then_some((label, width, height))
}

fn fail(message: String) -> ! {
    eprintln!("rust_host: {}", message);
    exit(1)
}

fn main() {
    let args: Vec<String> = env::args().collect();
    let seconds = args
        .get(2)
        .and_then(|s| s.parse::<f64>().ok())
        .filter(|s| *s > 0.0);
    let (dir, seconds) = match (args.len(), seconds) {
        (3, Some(seconds)) => (&args[1], seconds),
        _ => {
            eprintln!("usage: rust_host PAYLOAD_DIR SECONDS_PER_CASE");
            exit(2)
        }
    };
    let budget = Duration::from_secs_f64(seconds);
    let mut names: Vec<String> = fs::read_dir(dir)
        .and_then(|entries| {
            entries
                .map(|e| Ok(e?.file_name().to_string_lossy().into_owned()))
                .collect()
        })
        .unwrap_or_else(|e| fail(format!("cannot read the folder {}: {}", dir, e)));
    names.retain(|name| !name.starts_with('.'));
    names.sort();
    let kinds: [(&str, Kind); 2] = [("default", owned), ("fastest", in_place)];
    for name in &names {
        let Some((label, width, height)) = parse(name) else {
            continue;
        };
        let bytes = fs::read(std::path::Path::new(dir).join(name))
            .unwrap_or_else(|e| fail(format!("cannot read {}: {}", name, e)));
        let payload = Payload {
            bytes,
            width,
            height,
        };
        for (kind, run) in kinds {
            let ns = measure(run, &payload, budget)
                .unwrap_or_else(|e| fail(format!("{}, {}: {}", name, kind, e)));
            println!("rust\t{}\t{}\t{:.1}", kind, label, ns);
        }
    }
}
