// Any bytes: on every path one record or one failure whose display can be
// written, never a crash; a document-path failure always has its place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = qor_stavel::parse_toml_document(text);
  if (!doc.ok()) {
    (void)doc.error().display();
    return 0;
  }
  auto config = qor_stavel::read_raw_config(doc.value());
  if (!config.ok()) {
    if (!config.error().place) __builtin_trap();  // the document path always places its failure
    (void)config.error().display();
  } else {
    (void)orvane::json::write(qor_stavel::to_json(config.value()));
  }
  auto overlay = qor_stavel::read_raw_overlay(doc.value());
  if (!overlay.ok()) {
    if (!overlay.error().place) __builtin_trap();
    (void)overlay.error().display();
  }
  auto table = qor_stavel::read_raw_config_table(doc.value().table());
  if (!table.ok()) (void)table.error().display();
  return 0;
}
