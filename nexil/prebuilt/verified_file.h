// Checksummed downloads put on disk for the rest of nexil: one verified
// file at an absolute path (the download itself, or one member of a
// downloaded archive) with an optional record of who owns it, and a
// verified source archive unpacked into a directory that must not exist
// yet. Both stage everything in a private sibling and publish with one
// rename after re-checking that nothing changed meanwhile.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// One file to install, passed by value.
struct VerifiedFile {
  std::string URL;     // anything download accepts
  std::string SHA256;  // of the whole download: 64 lower-case hex digits
  std::string Target;  // absolute path of the installed file
  // Empty: the download itself. "@sha256": the archive member whose
  // content has ContentSHA256. Else a clean relative member path.
  std::string Member;
  std::string ContentSHA256;  // empty, or the digest the installed file must have
  std::string Marker;         // absolute path of the provider marker; empty: no ownership
  std::string Owner;          // the marker's line, "<version>:<sha256 of the download>"
  std::uint32_t Mode = 0;     // permission bits, at most 0777; 0 means 0644
  bool ReplaceLink = false;   // a symbolic link at Target may be replaced
  bool AdoptUnowned = false;  // a file at Target may be replaced without a marker that owns it
  // Redirects may not lead to plain http (the download is not pinned).
  bool HTTPSRedirectsOnly = false;
  // Run on the staged file before it is published, and on the installed
  // file when it is already current; null: nothing to run.
  std::function<std::expected<void, Error>(const std::string& path)> Verify;
};

// Whether the new file was put in place (an error after that, while
// flushing the directory or writing the ownership record, comes with
// true), and the failure, if any.
struct InstallFileResult {
  bool replaced = false;
  std::expected<void, Error> status;
};

// Installs `file` under the target's lock `.<name>.nexil.lock`, downloading
// nothing when the target already has the expected content and mode. A
// target that some other installer owns, a directory or special file, or
// a link without ReplaceLink is left as it is; so is everything when any
// step before the rename fails.
InstallFileResult InstallFile(const Context& ctx, VerifiedFile file);

// The first regular file beneath `dir`, in lexical depth-first order,
// whose content has the SHA-256 `sha256`: its path relative to `dir`; else
// "verified file is absent from archive".
std::expected<std::string, Error> memberByHash(const payload::Root& dir, std::string_view sha256);

// Downloads the archive at `url` (verified against `sha256`) and unpacks
// it, dropping `strip` (0 or 1) leading components of every entry, into
// the new directory `target`, which must not exist and is published with
// a rename that refuses to replace.
std::expected<void, Error> PrepareArchive(const Context& ctx, const std::string& url, std::string_view sha256,
                                          const std::string& target, int strip);

}  // namespace nexil::prebuilt
