/*
 * Holds a caller's identity as trimmed text, with a blank session or session name stored as
 * absent. A blank author stays an empty string, which reader() treats as none. The as_author and
 * reading_as variants change a copy, leaving the original caller untouched.
 */
#include "store/caller.h"

#include "base/text.h"

namespace orvane {

void Caller::set_author(std::string_view text) { author_ = std::string(trim_white_space(text)); }

void Caller::set_session(std::optional<std::string_view> id) {
  const std::string_view t = id ? trim_white_space(*id) : std::string_view();
  if (t.empty())
    session_.reset();
  else
    session_ = std::string(t);
}

void Caller::set_session_name(std::optional<std::string_view> name) {
  if (!name) {
    session_name_.reset();
    return;
  }
  std::string_view t = trim_white_space(*name);
  if (t.empty())
    session_name_.reset();
  else
    session_name_ = std::string(t);
}

std::optional<std::string> Caller::reader() const {
  if (context_reader_) return context_reader_;
  if (!author_.empty()) return author_;
  return std::nullopt;
}

Caller Caller::as_author(std::string_view author) const {
  Caller c = *this;
  c.set_author(author);
  return c;
}

// The reader is kept untrimmed and outranks the author; nullopt makes reader() fall back to the
// author.
Caller Caller::reading_as(std::optional<std::string> reader) const {
  Caller c = *this;
  c.context_reader_ = std::move(reader);
  return c;
}

}  // namespace orvane
