#include "nexil/installer/internal/lines.h"

namespace nexil::installer::detail {

namespace {

std::string_view withoutCR(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, const Sink& line) {
  // Most reads end on a line feed with nothing pending: their lines are
  // handed on straight from the read, and only a tail is kept.
  size_t from = 0;  // where a line feed may first be
  std::string_view in = bytes;
  const bool pending = !buf_.empty();
  if (pending) {
    from = buf_.size();
    buf_.append(bytes);
    in = buf_;
  }
  size_t start = 0;
  for (size_t nl; (nl = in.find('\n', from)) != std::string_view::npos; from = start = nl + 1) {
    if (dropping_) {
      dropping_ = false;
      continue;
    }
    std::string_view l = withoutCR(in.substr(start, nl - start));
    if (mode_ == Overlong::Cut) {
      line(l.substr(0, max_));
      continue;
    }
    for (; l.size() > max_; l.remove_prefix(max_)) line(l.substr(0, max_));
    line(l);
  }
  // Pieces of a line too long to wait for are its first bytes, carriage
  // returns and all: it has not ended.
  std::string_view tail = in.substr(start);
  if (dropping_) {
    tail = {};
  } else if (tail.size() > max_) {
    if (mode_ == Overlong::Cut) {
      line(tail.substr(0, max_));
      dropping_ = true;
      tail = {};
    } else {
      // A carriage return past the limit may still turn out to end the
      // line: keep it, so the pieces do not depend on where a read ends.
      while (tail.size() > max_ && !(tail.size() == max_ + 1 && tail.back() == '\r')) {
        line(tail.substr(0, max_));
        tail.remove_prefix(max_);
      }
    }
  }
  if (pending) {
    buf_.erase(0, buf_.size() - tail.size());
  } else {
    buf_.assign(tail);
  }
}

void LineSplitter::finish(const Sink& line) {
  if (!dropping_ && !buf_.empty()) line(withoutCR(buf_));
  buf_.clear();
  dropping_ = false;
}

}  // namespace nexil::installer::detail
