// Byte streams read front to back: downloads, archives and what is
// inflated from them.
#pragma once

#include <cstddef>
#include <expected>

#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// A count of 0 is the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::expected<std::size_t, Error> read(char* buf, std::size_t n) = 0;
};

// Every read first asks the context and returns its error once it ended.
class contextReader : public Reader {
 public:
  contextReader(const Context& ctx, Reader& r) : ctx_(ctx), r_(r) {}
  std::expected<std::size_t, Error> read(char* buf, std::size_t n) override;

 private:
  Context ctx_;
  Reader& r_;
};

}  // namespace nexil::prebuilt
