// The readers under every archive the package unpacks: a descriptor and a
// gzip inflater that checks each member's trailer.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/reader.h"

namespace nexil::prebuilt::detail {

// Reads of one descriptor. A pipe is waited on in short polls so that a
// context ended from another thread stops the read even while the writer
// sends nothing.
class FdReader : public Reader {
 public:
  FdReader(const Context& ctx, int fd, std::string name, bool pipe)
      : ctx_(ctx), fd_(fd), name_(std::move(name)), pipe_(pipe) {}
  std::expected<std::size_t, Error> read(char* buf, std::size_t n) override;

 private:
  const Context& ctx_;
  int fd_;
  std::string name_;
  bool pipe_;
};

// gzip inflated with zlib, which checks every member's CRC-32 and length
// trailer (libarchive's own gzip reader does not). Members that follow
// one another read as one stream; anything after the last member that
// does not start a new one fails as a bad header.
class GzipReader : public Reader {
 public:
  explicit GzipReader(Reader& in);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;
  std::expected<std::size_t, Error> read(char* out, std::size_t n) override;

 private:
  std::expected<void, Error> fill();

  Reader& in_;
  std::vector<char> buf_;
  z_stream zs_;
  bool ok_ = false;
  bool end_ = false;      // the compressed input has ended
  bool between_ = false;  // a member has ended and another may follow
  bool done_ = false;
};

}  // namespace nexil::prebuilt::detail
