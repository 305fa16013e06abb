//! The crate against the built C library, on packs that the built tool makes.

mod common;

use std::fs;
use std::io::{self, Read};
use std::panic;
use std::path::{Path, PathBuf};
use std::thread;

use common::{files, SitePacks, BIG, ESCAPING_NAME};
use vorna_pack::{Entry, Error, ExtractOptions, Pack, SkipReason, Status};

fn fails_with<T: std::fmt::Debug>(
    outcome: Result<T, Error>,
    status: Status,
    prefix: &str,
) -> Error {
    let error = outcome.expect_err("a failure");
    assert_eq!(error.status(), status, "{}", error);
    assert!(
        error.message().starts_with(prefix),
        "{:?} does not begin with {:?}",
        error.message(),
        prefix
    );
    error
}

#[test]
fn open_gives_the_version_the_tool_stamped() {
    let site = SitePacks::make();
    assert_eq!(Pack::open(&site.sound, 0).unwrap().version(), site.version);
    assert_eq!(
        Pack::open(&site.sound, site.version - 1).unwrap().len(),
        files().len()
    );
}

#[test]
fn open_refuses_with_the_status_and_the_library_text() {
    let site = SitePacks::make();
    let not_a_pack = format!(
        "{} is not a pack: its magic is wrong",
        site.not_a_pack.display()
    );
    let missing = format!("open {}: ", site.missing.display()); // and the system's message
    let cases = [
        (
            "a pack that is not newer",
            site.sound.clone(),
            site.version,
            Status::NoNewContents,
            "no new contents",
        ),
        (
            "a file that is no pack",
            site.not_a_pack.clone(),
            0,
            Status::NotAPack,
            not_a_pack.as_str(),
        ),
        (
            "a missing file",
            site.missing.clone(),
            0,
            Status::IoError,
            missing.as_str(),
        ),
        (
            "a NUL byte in the path",
            site.sound.join("\0.txt"),
            0,
            Status::InvalidArgument,
            "the path",
        ),
    ];
    for (what, path, held, status, text) in cases {
        println!("{}", what);
        fails_with(Pack::open(&path, held), status, text);
    }
}

#[test]
fn probe_reads_the_frame_alone() {
    let site = SitePacks::make();
    assert_eq!(Pack::probe(&site.sound).unwrap(), site.version);
    let text = format!(
        "{} is not a pack: its magic is wrong",
        site.not_a_pack.display()
    );
    fails_with(Pack::probe(&site.not_a_pack), Status::NotAPack, &text);
    fails_with(Pack::probe(&site.missing), Status::IoError, "open ");
}

#[test]
fn entries_come_in_pack_order_with_sizes_and_times() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.sound, 0).unwrap();
    let expected: Vec<Entry> = files()
        .into_iter()
        .map(|file| Entry {
            name: file.name.to_owned(),
            size: file.content.len() as u64,
            modified: file.modified,
        })
        .collect();
    assert_eq!(pack.entries().unwrap(), expected);
    assert_eq!(pack.len(), expected.len());
}

#[test]
fn find_takes_either_separator_and_reports_a_missing_name() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.sound, 0).unwrap();
    for name in [
        r"\css\site.css",
        "/css/site.css",
        "css/site.css",
        r"css\site.css",
    ] {
        assert_eq!(pack.find(name).unwrap(), 1, "{}", name);
    }
    let error = fails_with(pack.find("css/missing.css"), Status::NotFound, "");
    assert_eq!(error.to_string(), "not found: css/missing.css");
    fails_with(
        pack.find("index.html\0.exe"),
        Status::InvalidArgument,
        "the name",
    ); // not index.html
}

#[test]
fn read_gives_every_entry_whole() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.sound, 0).unwrap();
    for (index, file) in files().iter().enumerate() {
        assert_eq!(pack.read(index).unwrap(), file.content, "{}", file.name);
    }
    fails_with(
        pack.read(files().len()),
        Status::InvalidArgument,
        "no entry 5: the pack has 5",
    );
}

#[test]
fn a_damaged_entry_fails_alone() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.damaged, 0).unwrap();
    fails_with(pack.read(BIG), Status::Damaged, "zip: checksum error");
    assert_eq!(
        pack.read(pack.find("index.html").unwrap()).unwrap(),
        b"<h1>Hello</h1>\n"
    );
}

#[test]
fn a_stream_reads_in_small_pieces_to_the_end() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.sound, 0).unwrap();
    let mut reader = pack.open_entry(BIG).unwrap();
    let (mut content, mut piece, mut pieces) = (Vec::new(), [0u8; 4093], 0);
    loop {
        let length = reader.read(&mut piece).unwrap();
        if length == 0 {
            break;
        }
        content.extend_from_slice(&piece[..length]);
        pieces += 1;
    }
    assert!(pieces > 50, "{} pieces", pieces);
    assert_eq!(content, files()[BIG].content);
    assert_eq!(reader.read(&mut piece).unwrap(), 0, "the end stays the end");

    let mut all = Vec::new();
    pack.open_entry(1).unwrap().read_to_end(&mut all).unwrap();
    assert_eq!(all, files()[1].content);
}

#[test]
fn a_damaged_entry_fails_at_the_end_of_its_stream_and_after_it() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.damaged, 0).unwrap();
    let mut reader = pack.open_entry(BIG).unwrap();
    let (mut delivered, mut piece) = (0, vec![0u8; 65536]);
    let failure = loop {
        match reader.read(&mut piece) {
            Ok(0) => panic!("the damaged entry reached its end"),
            Ok(length) => delivered += length,
            Err(error) => break error,
        }
    };
    assert_eq!(
        delivered,
        files()[BIG].content.len(),
        "every byte came, unproven"
    );
    assert_eq!(failure.kind(), io::ErrorKind::InvalidData);
    let inner = failure.into_inner().unwrap().downcast::<Error>().unwrap();
    assert_eq!(
        (inner.status(), inner.message()),
        (Status::Damaged, "zip: checksum error")
    );
    assert_eq!(
        reader.read(&mut piece).unwrap_err().kind(),
        io::ErrorKind::InvalidData
    );
}

#[test]
fn verify_passes_a_sound_pack_and_names_the_bad_entry() {
    let site = SitePacks::make();
    Pack::open(&site.sound, 0).unwrap().verify().unwrap();
    let error = fails_with(
        Pack::open(&site.damaged, 0).unwrap().verify(),
        Status::Damaged,
        "zip: checksum error",
    );
    assert_eq!(error.entry(), Some(BIG));
}

#[test]
fn extract_writes_in_pack_order_and_skips_a_name_leading_outside() {
    let site = SitePacks::make();
    for threads in [0, 3] {
        let destination = site.folder.join(format!("out{}", threads));
        let (mut written, mut skipped) = (Vec::new(), Vec::new());
        Pack::open(&site.escaping, 0)
            .unwrap()
            .extract(
                &destination,
                ExtractOptions {
                    threads,
                    on_written: Some(&mut |path| written.push(path.to_owned())),
                    on_skipped: Some(&mut |name, reason, text| {
                        skipped.push((name.to_owned(), reason, text.to_owned()))
                    }),
                },
            )
            .unwrap();
        let kept: Vec<_> = files()
            .into_iter()
            .filter(|file| file.name != r"\up\escape.txt")
            .collect();
        let prefix = destination.to_str().unwrap();
        // Paths in this system's form, each file's own.
        let paths: Vec<PathBuf> = kept
            .iter()
            .map(|file| PathBuf::from(format!("{}{}", prefix, file.name.replace('\\', "/"))))
            .collect();
        assert_eq!(written, paths);
        assert_eq!(
            skipped,
            [(
                ESCAPING_NAME.to_owned(),
                SkipReason::LeadsOutside,
                "the name leads outside the destination".to_owned()
            )]
        );
        for file in &kept {
            let path = destination.join(file.name.trim_start_matches('\\').replace('\\', "/"));
            assert_eq!(fs::read(path).unwrap(), file.content, "{}", file.name);
        }
        assert!(!site.folder.join("escape.txt").exists());
    }
}

// A name that is not UTF-8, which POSIX file systems hold as it is: the path
// on_written gets opens, byte for byte.
#[cfg(unix)]
#[test]
fn extract_reports_a_path_that_is_not_utf8_as_it_is() {
    use std::os::unix::ffi::OsStrExt;
    let site = SitePacks::make();
    let pack_path = site.folder.join("latin1.pack");
    let bytes = fs::read(&site.sound).unwrap();
    fs::write(
        &pack_path,
        common::replace(&bytes, br"\up\escape.txt", b"\\up\\\xE9scape.txt"),
    )
    .unwrap();
    let destination = site.folder.join("out");
    let mut written: Vec<PathBuf> = Vec::new();
    Pack::open(&pack_path, 0)
        .unwrap()
        .extract(
            &destination,
            ExtractOptions {
                on_written: Some(&mut |path| written.push(path.to_owned())),
                ..ExtractOptions::default()
            },
        )
        .unwrap();
    let odd = written
        .iter()
        .find(|path| path.as_os_str().as_bytes().ends_with(b"/\xE9scape.txt"))
        .expect("the file with the Latin-1 name is reported");
    assert!(fs::metadata(odd).unwrap().is_file());
}

#[test]
fn extract_of_a_damaged_entry_leaves_no_file() {
    let site = SitePacks::make();
    let destination = site.folder.join("out");
    let pack = Pack::open(&site.damaged, 0).unwrap();
    fails_with(
        pack.extract(&destination, ExtractOptions::default()),
        Status::Damaged,
        "zip: checksum error",
    );
    assert!(!destination.join("big.bin").exists());
}

#[test]
fn a_panic_in_a_callback_resumes_after_the_call() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.sound, 0).unwrap();
    let mut calls = 0;
    let outcome = panic::catch_unwind(panic::AssertUnwindSafe(|| {
        let mut refuse = |_: &Path| {
            calls += 1;
            panic!("refused");
        };
        let options = ExtractOptions {
            on_written: Some(&mut refuse),
            ..ExtractOptions::default()
        };
        pack.extract(site.folder.join("out"), options)
    }));
    assert_eq!(*outcome.unwrap_err().downcast::<&str>().unwrap(), "refused");
    assert_eq!(calls, 1);
}

#[test]
fn extract_refuses_an_empty_destination() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.sound, 0).unwrap();
    fails_with(
        pack.extract("", ExtractOptions::default()),
        Status::InvalidArgument,
        "",
    );
}

#[test]
fn each_thread_gets_the_text_of_its_own_failure() {
    let site = SitePacks::make();
    let pack = Pack::open(&site.sound, 0).unwrap();
    thread::scope(|scope| {
        for number in 0..8 {
            let pack = &pack;
            scope.spawn(move || {
                let name = format!("missing/{}.txt", number);
                for _ in 0..300 {
                    let error = pack.find(&name).unwrap_err();
                    assert_eq!(error.message(), format!("not found: {}", name));
                }
            });
        }
    });
}
