//! The table of cases that every binding shares, from the file that
//! MASKJPEG_CONFORMANCE names (tab-separated: call, what, input, width,
//! height, outcome, expected): "ok" rows must give the expected bytes,
//! "rejected" rows an error of kind InvalidData and "limit" rows one of kind
//! InvalidInput, each with the expected message.
use std::io::ErrorKind;

fn bytes_of(hex: &str) -> Vec<u8> {
    (0..hex.len()).step_by(2).map(|i| u8::from_str_radix(&hex[i..i + 2], 16).expect(hex)).collect()
}

#[test]
fn conformance() {
    let path = match std::env::var("MASKJPEG_CONFORMANCE") {
        Ok(path) if !path.is_empty() => path,
        _ => {
            println!("conformance: skipped, MASKJPEG_CONFORMANCE is not set: no conformance table to run");
            return;
        }
    };
    let table = std::fs::read_to_string(&path).unwrap_or_else(|e| panic!("{}: {}", path, e));
    let (mut ran, mut skipped, mut failures) = (0, 0, Vec::new());
    for (index, line) in table.lines().enumerate() {
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        let f: Vec<&str> = line.split('\t').collect();
        assert_eq!(f.len(), 7, "{}:{}: not 7 fields", path, index + 1);
        let (call, what, outcome, expected) = (f[0], f[1], f[5], f[6]);
        let name = format!("{}:{} ({} {})", path, index + 1, call, what);
        let input = match f[2].strip_prefix("zeros:") {
            Some(n) => vec![0u8; n.parse().expect(&name)],
            None => bytes_of(f[2]),
        };
        let result = match call {
            "decode_mask" => match (f[3].parse::<u32>(), f[4].parse::<u32>()) {
                (Ok(width), Ok(height)) => maskjpeg::decode_mask(&input, width, height),
                // A size that u32 cannot hold is a value no caller can pass.
                _ => {
                    println!("{}: skipped, u32 cannot hold {}x{}", name, f[3], f[4]);
                    skipped += 1;
                    continue;
                }
            },
            "repair_jpeg" => maskjpeg::repair_jpeg(&input),
            _ => panic!("{}: no such call", name),
        };
        ran += 1;
        let kind = match outcome {
            "ok" => None,
            "rejected" => Some(ErrorKind::InvalidData),
            "limit" => Some(ErrorKind::InvalidInput),
            _ => panic!("{}: no outcome {:?}", name, outcome),
        };
        match (result, kind) {
            (Ok(bytes), None) if *bytes == bytes_of(expected)[..] => {}
            (Err(error), Some(kind)) if error.kind() == kind && error.to_string() == expected => {}
            (result, _) => failures.push(format!(
                "{}: {:?}; want {} {}",
                name,
                result.map(|b| b.len()),
                outcome,
                if kind.is_some() { expected } else { "bytes" }
            )),
        }
    }
    println!("{}: {} rows run, {} skipped", path, ran, skipped);
    assert!(ran > 0, "{}: no rows", path);
    assert!(
        failures.is_empty(),
        "{} of {} rows failed:\n{}",
        failures.len(),
        ran,
        failures.join("\n")
    );
}
