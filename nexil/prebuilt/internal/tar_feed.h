// libarchive's source for a tar stream read from a Reader. libarchive
// never says where in the stream a header lay or what lay after its end
// marker, so the raw bytes it was handed are kept from the point it has
// consumed (or from a mark set by the caller, whichever is earlier): what
// it read ahead past the end, and the headers of the entry it just
// returned, can still be looked at.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/internal/extract.h"
#include "nexil/prebuilt/reader.h"

namespace nexil::prebuilt::detail {

class TarFeed {
 public:
  explicit TarFeed(Reader& in) : in_(in) {}
  TarFeed(const TarFeed&) = delete;
  TarFeed& operator=(const TarFeed&) = delete;

  // Reads the first chunk before libarchive starts; 0 for an empty
  // stream, which libarchive would refuse as no tar at all.
  std::expected<std::size_t, Error> prime();

  // Makes this feed the read callback of `a`, which must not be open yet.
  void attach(struct archive* a);

  // Keeps every byte from `offset` on, whatever libarchive consumes, until
  // unmark(); `offset` must not lie before what is still held.
  void mark(uint64_t offset) { mark_ = offset; }
  void unmark() { mark_.reset(); }

  // The held bytes [offset, offset + n); false where any of them is gone
  // or was never read.
  bool bytesAt(uint64_t offset, char* out, std::size_t n) const;

  // The bytes handed over beyond `consumed`.
  std::expected<std::string, Error> unread(uint64_t consumed) const;

  bool ended() const { return eof_; }
  // A failure of the Reader itself, which libarchive only saw as text.
  const std::optional<Error>& error() const { return err_; }

 private:
  struct Chunk {
    uint64_t start = 0;
    std::size_t len = 0;
    std::vector<char> data;
  };

  static la_ssize_t read(struct archive* a, void* self, const void** out);
  std::expected<std::size_t, Error> next();
  void trim(uint64_t keepFrom);

  Reader& in_;
  std::deque<Chunk> held_;
  std::vector<std::vector<char>> spare_;
  uint64_t delivered_ = 0;
  std::optional<uint64_t> mark_;
  bool primed_ = false;
  bool eof_ = false;
  std::optional<Error> err_;
};

// A tar reader of libarchive's over `feed` (primed, and holding at least
// one byte), opened.
std::expected<ArchivePtr, Error> openTar(TarFeed& feed);

// The next entry's header; null at the end of the archive.
std::expected<struct archive_entry*, Error> nextHeader(struct archive* a, const TarFeed& feed);

}  // namespace nexil::prebuilt::detail
