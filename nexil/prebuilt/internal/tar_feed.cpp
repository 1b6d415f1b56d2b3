/*
 * Feeds libarchive from a Reader in chunks of up to 64 KiB, keeping the raw bytes that may still
 * be asked for. A caller primes the feed, then openTar() attaches it; from there libarchive pulls
 * through read(), which trims consumed chunks, fetches one more with next() and returns a pointer
 * into it. held_ stays one contiguous run ending at delivered_, and emptied buffers wait in spare_
 * for reuse.
 */
#include "nexil/prebuilt/internal/tar_feed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nexil::prebuilt::detail {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

std::expected<std::size_t, Error> TarFeed::prime() {
  auto r = next();
  if (r && *r > 0) primed_ = true;
  return r;
}

void TarFeed::attach(struct archive* a) {
  archive_read_set_read_callback(a, &TarFeed::read);
  archive_read_set_callback_data(a, this);
}

std::expected<std::size_t, Error> TarFeed::next() {
  std::vector<char> buf;
  if (!spare_.empty()) {
    buf = std::move(spare_.back());
    spare_.pop_back();
  } else {
    buf.resize(kChunk);
  }
  auto r = in_.read(buf.data(), buf.size());
  if (!r || *r == 0) {
    if (r) eof_ = true;
    spare_.push_back(std::move(buf));
    return r;
  }
  // The start offset is the total before this chunk. The buffer keeps its full size, so len says
  // how much of it counts.
  held_.push_back(Chunk{delivered_, *r, std::move(buf)});
  delivered_ += *r;
  return *r;
}

void TarFeed::trim(uint64_t keepFrom) {
  // libarchive may drop the previous chunk once it asks for the next one,
  // so only what we promised the caller, or what it has not yet consumed,
  // must stay.
  while (!held_.empty() && held_.front().start + held_.front().len <= keepFrom) {
    spare_.push_back(std::move(held_.front().data));
    held_.pop_front();
  }
}

la_ssize_t TarFeed::read(struct archive* a, void* self, const void** out) {
  auto* f = static_cast<TarFeed*>(self);
  if (f->primed_) {
    f->primed_ = false;
    *out = f->held_.back().data.data();
    return static_cast<la_ssize_t>(f->held_.back().len);
  }
  if (f->eof_) return 0;
  la_int64_t consumed = archive_filter_bytes(a, 0);
  uint64_t keep = consumed < 0 ? 0 : static_cast<uint64_t>(consumed);
  // A mark can only lower the limit, so marked bytes stay however far libarchive has consumed.
  if (f->mark_) keep = std::min(keep, *f->mark_);
  f->trim(keep);
  auto r = f->next();
  if (!r) {
    f->err_ = r.error();
    archive_set_error(a, r.error().code != 0 ? r.error().code : EIO, "%s", r.error().text.c_str());
    return -1;
  }
  if (*r == 0) return 0;
  *out = f->held_.back().data.data();
  return static_cast<la_ssize_t>(*r);
}

bool TarFeed::bytesAt(uint64_t offset, char* out, std::size_t n) const {
  if (offset + n > delivered_) return false;
  for (const Chunk& c : held_) {
    if (n == 0) break;
    if (offset >= c.start + c.len) continue;
    // Chunks ascend without gaps, so an offset before this one has already been trimmed.
    if (offset < c.start) return false;
    std::size_t at = static_cast<std::size_t>(offset - c.start);
    std::size_t k = std::min(n, c.len - at);
    std::memcpy(out, c.data.data() + at, k);
    out += k;
    offset += k;
    n -= k;
  }
  return n == 0;
}

std::expected<std::string, Error> TarFeed::unread(uint64_t consumed) const {
  if (consumed > delivered_) return std::unexpected(Error("tar reader lost its place"));
  std::string out(static_cast<std::size_t>(delivered_ - consumed), '\0');
  if (!bytesAt(consumed, out.data(), out.size())) return std::unexpected(Error("tar reader lost its place"));
  return out;
}

std::expected<ArchivePtr, Error> openTar(TarFeed& feed) {
  ArchivePtr a(archive_read_new());
  if (!a) return std::unexpected(Error("tar reader: out of memory", ENOMEM));
  archive_read_support_format_tar(a.get());
  feed.attach(a.get());
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return std::unexpected(archiveError(a.get(), feed.error()));
  return a;
}

std::expected<struct archive_entry*, Error> nextHeader(struct archive* a, const TarFeed& feed) {
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a, &e);
  if (rc == ARCHIVE_EOF) return nullptr;
  // A warning still comes with an entry to use; codes below ARCHIVE_WARN mean the header failed.
  if (rc < ARCHIVE_WARN) return std::unexpected(archiveError(a, feed.error()));
  return e;
}

}  // namespace nexil::prebuilt::detail
