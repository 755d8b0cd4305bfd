#include "common/terminal_text.h"

#include <iostream>
#include <mutex>
#include <streambuf>

#include "base/text.h"

namespace orvane::runner {

namespace {

bool is_c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A C1 control is U+0080..U+009F: 0xC2 then 0x80..0x9F.
bool is_c1_second(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

constexpr char kHex[] = "0123456789abcdef";

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

void append_c1_escape(std::string& out, unsigned char second) {
  out += "\\u00";
  out += kHex[second >> 4];
  out += kHex[second & 15];
}

}  // namespace

void append_terminal_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Runs of printable ASCII, the bulk of most texts, in one append.
      std::size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
             !is_c0_or_del(static_cast<unsigned char>(text[end])))
        ++end;
      if (end > i) {
        out.append(text.data() + i, end - i);
        i = end;
      } else {
        append_escape(out, c);
        ++i;
      }
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_at(text, i, bad);
    if (n == 0) {
      append_escape(out, c);  // one byte at a time: the next may start a sequence
      ++i;
    } else if (n == 2 && c == 0xC2 && is_c1_second(static_cast<unsigned char>(text[i + 1]))) {
      append_c1_escape(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_terminal_text(out, text);
  return out;
}

std::string terminal_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t lf = text.find('\n', at);
    append_terminal_text(out, text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at));
    if (lf == std::string_view::npos) return out;
    out += '\n';
    at = lf + 1;
  }
}

std::string without_controls(std::string_view text, std::string_view in_place) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_c0_or_del(c)) {
      out += in_place;
      continue;
    }
    if (c == 0xC2 && i + 1 < text.size() && is_c1_second(static_cast<unsigned char>(text[i + 1]))) {
      out += in_place;
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Unbuffered in front of the stream's own buffer. A 0xC2 at the end of one
// write is held until the next byte says whether it begins a C1 control.
// Bytes that are not UTF-8 pass: a field that may hold them is escaped by
// terminal_text before it is written.
struct TerminalStreams::Filter final : std::streambuf {
  std::ostream& stream;
  std::streambuf* inner;
  std::mutex lock;  // the daemon's jobs may write from threads of their own
  bool held_c2 = false;

  explicit Filter(std::ostream& s) : stream(s), inner(s.rdbuf()) { stream.rdbuf(this); }
  ~Filter() override {
    if (held_c2) inner->sputc(static_cast<char>(0xC2));
    inner->pubsync();
    stream.rdbuf(inner);
  }

  static bool plain(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == 0xC2 || (is_c0_or_del(c) && c != '\n')) return false;
    }
    return true;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> guard(lock);
    // Most writes hold nothing to escape: passed on without a copy.
    if (!held_c2 && plain(s, n)) return inner->sputn(s, n);
    std::string out;
    out.reserve(static_cast<std::size_t>(n) + 2);
    for (std::streamsize i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (held_c2) {
        held_c2 = false;
        if (is_c1_second(c)) {
          append_c1_escape(out, c);
          continue;
        }
        out += static_cast<char>(0xC2);
      }
      if (c == 0xC2) held_c2 = true;
      else if (is_c0_or_del(c) && c != '\n') append_escape(out, c);
      else out += static_cast<char>(c);
    }
    const auto size = static_cast<std::streamsize>(out.size());
    return inner->sputn(out.data(), size) == size ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  int sync() override {
    std::lock_guard<std::mutex> guard(lock);
    return inner->pubsync();
  }
};

void TerminalStreams::write_escaped(std::ostream& out, std::string_view text) {
  auto* filter = dynamic_cast<Filter*>(out.rdbuf());
  if (!filter) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  std::unique_lock<std::mutex> guard(filter->lock);
  // A 0xC2 held from an earlier write is decided by the filter.
  if (filter->held_c2) {
    guard.unlock();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  const auto n = static_cast<std::streamsize>(text.size());
  if (filter->inner->sputn(text.data(), n) != n) out.setstate(std::ios::badbit);
}

TerminalStreams::TerminalStreams()
    : out_(std::make_unique<Filter>(std::cout)), err_(std::make_unique<Filter>(std::cerr)) {}

TerminalStreams::~TerminalStreams() = default;

}  // namespace orvane::runner
