// Links the maskjpeg library. By default the installed one, through
// pkg-config (version 1.x: a library of another major version has another
// ABI), or MASKJPEG_LIB_DIR, a directory holding it, when set. With the
// `bundled` feature, the library's C++ sources in native/ and LZO's
// decompressor (minilzo, from LZO's own distribution) are compiled into the
// crate, and nothing is needed at run time.
use std::env;
use std::path::Path;

fn main() {
    println!("cargo:rerun-if-env-changed=MASKJPEG_LIB_DIR");
    if env::var_os("CARGO_FEATURE_BUNDLED").is_some() {
        bundled();
    } else if let Some(dir) = env::var_os("MASKJPEG_LIB_DIR") {
        println!("cargo:rustc-link-search=native={}", Path::new(&dir).display());
        println!("cargo:rustc-link-lib=dylib=maskjpeg");
    } else if let Err(error) = pkg_config::Config::new().range_version("1".."2").probe("maskjpeg") {
        panic!(
            "maskjpeg: the installed library 1.x was not found through pkg-config ({}). Install \
             it (Debian: libmaskjpeg-dev), set MASKJPEG_LIB_DIR to the directory that holds it, or \
             build it from source with the `bundled` feature.",
            error
        );
    }
}

/// Every external symbol of the bundled build gets the prefix
/// `maskjpeg_sys_`, so that the program that links it can also link the
/// installed library, LZO, or another crate that bundles LZO, with no two
/// definitions of one name: the library's four functions (src/lib.rs links
/// them by these names under `bundled`) and what is left of minilzo once
/// everything the library does not call is compiled out. The C++ internals
/// move from namespace `maskjpeg` to `maskjpeg_sys_maskjpeg`.
#[cfg(feature = "bundled")]
const RENAMED: [&str; 6] = [
    "decode_mask",
    "repair_jpeg",
    "free_mask_buffer",
    "free_jpeg_buffer",
    "lzo1x_decompress_safe",
    "maskjpeg",
];

#[cfg(feature = "bundled")]
fn renamed(build: &mut cc::Build) -> &mut cc::Build {
    for name in RENAMED {
        build.define(name, format!("maskjpeg_sys_{}", name).as_str());
    }
    // minilzo's other parts: compressors, the plain decompressor, its
    // version strings, checksums, init and string functions.
    for part in
        ["LZO_PTR", "LZO_UTIL", "LZO_STRING", "LZO_INIT", "LZO1X_1_COMPRESS", "LZO1X_DECOMPRESS"]
    {
        build.define(format!("MINILZO_CFG_SKIP_{}", part).as_str(), None);
    }
    build
}

#[cfg(feature = "bundled")]
fn bundled() {
    use std::path::PathBuf;
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").unwrap()).join("native");
    if !root.join("src").is_dir() || !root.join("lzo").is_dir() {
        panic!(
            "maskjpeg: the `bundled` feature needs the sources that the published crate carries \
             in native/ (this checkout has none)"
        );
    }
    println!("cargo:rerun-if-changed={}", root.display());
    // The library includes <lzo/lzo1x.h>; minilzo declares the same functions.
    let shim = PathBuf::from(env::var_os("OUT_DIR").unwrap()).join("lzo-shim");
    std::fs::create_dir_all(shim.join("lzo")).unwrap();
    std::fs::write(shim.join("lzo/lzo1x.h"), "#include \"minilzo.h\"\n").unwrap();

    renamed(&mut cc::Build::new())
        .file(root.join("lzo/minilzo.c"))
        .include(root.join("lzo"))
        .warnings(false)
        .compile("maskjpeg_sys_minilzo");

    let sources = [
        "release.cpp",
        "mask/decode_mask.cpp",
        "mask/expand_mask.cpp",
        "mask/expand_portable.cpp",
        "mask/x86/expand_avx2.cpp",
        "mask/x86/expand_avx512.cpp",
        "mask/wasm/expand_simd128.cpp",
        "jpeg/repair_jpeg.cpp",
        "jpeg/rewrite.cpp",
        "jpeg/scan_kernels.cpp",
        "jpeg/stuff_portable.cpp",
        "jpeg/x86/stuff_avx2.cpp",
        "jpeg/x86/stuff_avx512.cpp",
        "jpeg/arm/stuff_neon.cpp",
        "jpeg/wasm/stuff_simd128.cpp",
    ];
    // Each kernel family's file compiles to nothing on other architectures.
    let mut build = cc::Build::new();
    renamed(&mut build)
        .cpp(true)
        // The library needs no C++ runtime: no exceptions, RTTI or operator new.
        .cpp_link_stdlib(None)
        .flag_if_supported("-std=c++17")
        .flag_if_supported("/std:c++17")
        .flag_if_supported("-fno-exceptions")
        .flag_if_supported("-fno-rtti")
        .flag_if_supported("-fvisibility=hidden")
        .include(root.join("include"))
        .include(root.join("src"))
        .include(&shim)
        .include(root.join("lzo"));
    for source in sources {
        build.file(root.join("src").join(source));
    }
    build.compile("maskjpeg_sys");
}

#[cfg(not(feature = "bundled"))]
fn bundled() {
    unreachable!()
}
