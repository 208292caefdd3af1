// Links the maskjpeg library. By default the installed one, through
// pkg-config (or MASKJPEG_LIB_DIR, a directory holding it, when set). With
// the `bundled` feature, the library's C++ sources in native/ and LZO's
// decompressor (minilzo, from LZO's own distribution) are compiled into the
// crate, and nothing is needed at run time.
use std::env;
use std::path::{Path, PathBuf};

fn main() {
    println!("cargo:rerun-if-env-changed=MASKJPEG_LIB_DIR");
    if env::var_os("CARGO_FEATURE_BUNDLED").is_some() {
        bundled();
    } else if let Some(dir) = env::var_os("MASKJPEG_LIB_DIR") {
        println!("cargo:rustc-link-search=native={}", Path::new(&dir).display());
        println!("cargo:rustc-link-lib=dylib=maskjpeg");
    } else if let Err(error) = pkg_config::Config::new().atleast_version("1.0").probe("maskjpeg") {
        panic!(
            "maskjpeg: the installed library was not found through pkg-config ({}). Install it \
             (Debian: libmaskjpeg-dev), set MASKJPEG_LIB_DIR to the directory that holds it, or \
             build it from source with the `bundled` feature.",
            error
        );
    }
}

#[cfg(feature = "bundled")]
fn bundled() {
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

    cc::Build::new()
        .file(root.join("lzo/minilzo.c"))
        .include(root.join("lzo"))
        .warnings(false)
        .compile("maskjpeg_minilzo");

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
    build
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
    build.compile("maskjpeg");
}

#[cfg(not(feature = "bundled"))]
fn bundled() {
    unreachable!()
}
