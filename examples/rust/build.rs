//! Links the C library, libvorna-pack. VORNA_PACK_LIB_DIR names the folder
//! that holds it (build/default/src/capi of a build tree, or PREFIX/lib);
//! without it the linker's own search path must have it.

use std::env;

fn main() {
    println!("cargo:rerun-if-env-changed=VORNA_PACK_LIB_DIR");
    if let Some(directory) = env::var_os("VORNA_PACK_LIB_DIR") {
        let directory = directory.to_string_lossy();
        println!("cargo:rustc-link-search=native={}", directory);
        // The tests and examples then load the library from there too.
        if env::var("CARGO_CFG_TARGET_FAMILY").as_deref() == Ok("unix") {
            println!("cargo:rustc-link-arg=-Wl,-rpath,{}", directory);
        }
    }
    println!("cargo:rustc-link-lib=dylib=vorna-pack");
}
