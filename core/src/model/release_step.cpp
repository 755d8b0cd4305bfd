#include "model/release_step.h"

#include "base/text.h"

namespace orvane::release_step {

std::vector<std::string> check_release_note(const json::Value& value) {
  if (!value.is_object()) return {"a release note is an object {\"en\": \"…\", \"fr\": \"…\"}"};
  std::vector<std::string> problems;
  for (const char* key : {"en", "fr"}) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string() || is_blank(it->get_ref<const std::string&>()))
      problems.push_back("`" + std::string(key) + "` is required: a non-empty text");
  }
  // The object keeps its keys in byte order, so the extra ones come sorted.
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it.key() != "en" && it.key() != "fr") problems.push_back("`" + it.key() + "` is not a field of a release note");
  return problems;
}

}  // namespace orvane::release_step
