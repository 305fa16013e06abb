//! The packs the tests read, made by the built vorna-pack tool (the file
//! VORNA_PACK_TOOL names, or build/default's) in a scratch folder of each
//! test: a sound one, one whose large entry is damaged, one with a name that
//! leads outside the destination, and a file that is no pack.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::Command;
use std::sync::atomic::{AtomicUsize, Ordering};

pub struct PackedFile {
    pub name: &'static str,
    pub content: Vec<u8>,
    pub modified: i64,
}

/// The tree's files in pack order (the tool walks names in byte order).
pub fn files() -> Vec<PackedFile> {
    vec![
        PackedFile {
            name: r"\big.bin",
            content: big_content(),
            modified: 1_700_000_000,
        },
        PackedFile {
            name: r"\css\site.css",
            content: b"h1 { color: teal; }\n".repeat(40),
            modified: 1_700_000_100,
        },
        PackedFile {
            name: r"\empty.txt",
            content: Vec::new(),
            modified: 1_700_000_200,
        },
        PackedFile {
            name: r"\index.html",
            content: b"<h1>Hello</h1>\n".to_vec(),
            modified: 1_700_000_300,
        },
        PackedFile {
            name: r"\up\escape.txt",
            content: b"kept inside".to_vec(),
            modified: 1_700_000_400,
        },
    ]
}

/// \big.bin, which the damaged pack breaks.
pub const BIG: usize = 0;
/// \up\escape.txt as the escaping pack names it.
pub const ESCAPING_NAME: &str = r"\..\escape.txt";

pub struct SitePacks {
    pub folder: PathBuf,
    pub sound: PathBuf,
    pub damaged: PathBuf,
    pub escaping: PathBuf,
    pub not_a_pack: PathBuf,
    pub missing: PathBuf,
    pub version: i64,
}

impl SitePacks {
    pub fn make() -> SitePacks {
        static MADE: AtomicUsize = AtomicUsize::new(0);
        let folder = env::temp_dir().join(format!(
            "vorna-pack-rust-{}-{}",
            std::process::id(),
            MADE.fetch_add(1, Ordering::Relaxed)
        ));
        let tree = folder.join("site");
        for file in files() {
            let path = tree.join(file.name.trim_start_matches('\\').replace('\\', "/"));
            fs::create_dir_all(path.parent().unwrap()).unwrap();
            fs::write(&path, &file.content).unwrap();
            set_modified(&path, file.modified);
        }
        let sound = folder.join("site.pack");
        run_tool(&tree, &sound);
        let bytes = fs::read(&sound).unwrap();
        let version = i64::from_le_bytes(bytes[17..25].try_into().unwrap());

        let damaged = folder.join("damaged.pack");
        fs::write(&damaged, with_wrong_crc(&bytes, files()[BIG].name)).unwrap();
        let escaping = folder.join("escape.pack");
        fs::write(
            &escaping,
            replace(&bytes, br"\up\escape.txt", ESCAPING_NAME.as_bytes()),
        )
        .unwrap();
        let not_a_pack = folder.join("notes.txt");
        fs::write(&not_a_pack, "These are notes, not a pack of resources.\n").unwrap();
        let missing = folder.join("missing.pack");
        SitePacks {
            folder,
            sound,
            damaged,
            escaping,
            not_a_pack,
            missing,
            version,
        }
    }
}

impl Drop for SitePacks {
    fn drop(&mut self) {
        let _ = fs::remove_dir_all(&self.folder);
    }
}

fn run_tool(tree: &Path, pack: &Path) {
    let tool = env::var_os("VORNA_PACK_TOOL")
        .map(PathBuf::from)
        .unwrap_or_else(|| {
            Path::new(env!("CARGO_MANIFEST_DIR")).join("../../build/default/src/cli/vorna-pack")
        });
    let output = Command::new(&tool)
        .arg(tree)
        .arg(pack)
        .arg("quiet")
        .output()
        .unwrap();
    assert!(
        output.status.success(),
        "{}: {}",
        tool.display(),
        String::from_utf8_lossy(&output.stderr)
    );
}

// The standard library of the oldest toolchain this crate builds with sets
// no file times: touch does.
fn set_modified(path: &Path, seconds: i64) {
    let status = Command::new("touch")
        .arg("-d")
        .arg(format!("@{}", seconds))
        .arg(path)
        .status()
        .unwrap();
    assert!(status.success());
}

/// 300,000 bytes that Deflate cannot shrink much, so that the entry takes
/// many pieces to read.
fn big_content() -> Vec<u8> {
    let mut state: u32 = 1;
    (0..300_000)
        .map(|_| {
            state = state.wrapping_mul(1_103_515_245).wrapping_add(12_345) & 0x7FFF_FFFF;
            (state >> 23) as u8
        })
        .collect()
}

/// `pack` with the CRC-32 that its central directory records for `name`
/// changed: the entry reads to its end and fails its check there.
fn with_wrong_crc(pack: &[u8], name: &str) -> Vec<u8> {
    let mut damaged = pack.to_vec();
    let at = (0..pack.len() - 46 - name.len())
        .find(|&at| {
            &pack[at..at + 4] == b"PK\x01\x02"
                && &pack[at + 46..at + 46 + name.len()] == name.as_bytes()
        })
        .expect("a central directory header");
    damaged[at + 16] ^= 0x5A;
    damaged
}

pub fn replace(pack: &[u8], from: &[u8], to: &[u8]) -> Vec<u8> {
    assert_eq!(
        from.len(),
        to.len(),
        "a name of another length moves the records"
    );
    let mut result = pack.to_vec();
    let mut replaced = 0;
    for at in 0..=pack.len() - from.len() {
        if &pack[at..at + from.len()] == from {
            result[at..at + from.len()].copy_from_slice(to);
            replaced += 1;
        }
    }
    assert!(replaced > 0);
    result
}
