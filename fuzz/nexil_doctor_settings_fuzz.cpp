// config.json from arbitrary bytes: the check's judgement, the mechanical
// repair and the settings edit's reading never crash; what the repair
// gives is never longer than the input and a line feed, and settings the
// edit reads are written in a form that reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nexil/doctor/user_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nexil::doctor;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool object = isObject(bytes);
  const std::string where = syntaxAt(bytes);
  if (object != (where == "not an object" && parseRecordValue(bytes).value->kind == RecordValue::Kind::Object))
    std::abort();
  const std::string tidy = tidyJSON(bytes);
  if (tidy.size() > size + 1) std::abort();
  (void)isObject(tidy);
  auto first = parseRecordValue(bytes, true);
  if (first.value && first.value->kind == RecordValue::Kind::Object) {
    const std::string written = encodeRecordObject(first.value->members, "    ", nexil::gofmt::HTML::Keep);
    auto again = parseRecordValue(written);
    if (!again.value || encodeRecordObject(again.value->members, "    ", nexil::gofmt::HTML::Keep) != written)
      std::abort();
  } else if (!first.value && first.offset > size) {
    std::abort();
  }
  return 0;
}
