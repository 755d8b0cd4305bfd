// The pretty copy of a compact JSON text, written by its brackets, commas
// and colons.
#include "base/pretty_text.h"

#include <array>
#include <cstring>

namespace orvane::pretty_text {

namespace {

// Counts what a stretch writes, its indents taken from level 0: the real
// size adds two spaces per line break and level it starts at.
struct CountSink {
  std::int64_t bytes = 0;
  std::int64_t breaks = 0;
  void put(char) { ++bytes; }
  void put(const char*, std::size_t n) { bytes += static_cast<std::int64_t>(n); }
  void newline(int lvl) {
    bytes += 2 + 2 * static_cast<std::int64_t>(lvl);
    ++breaks;
  }
};

// Writes a stretch into room sized for it beforehand.
struct PtrSink {
  char* p;
  void put(char c) { *p++ = c; }
  void put(const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
  void newline(int lvl) {
    *p++ = '\\';
    *p++ = 'n';
    const std::size_t n = static_cast<std::size_t>(2 * lvl);
    std::memset(p, ' ', n);
    p += n;
  }
};

// The characters outside strings that the pretty copy writes otherwise.
constexpr std::array<bool, 256> kPrettyMark = [] {
  std::array<bool, 256> m{};
  for (unsigned char c : std::string_view("\"[]{},:")) m[c] = true;
  return m;
}();

// The pretty copy of compact[begin, end) from `at`, given to `sink` as a
// string's inside; gives the place at `end`. The compact text has no space
// and no raw control character outside its strings, so the line breaks and
// indents go in by its brackets, commas and colons alone, and only quotes,
// backslashes and those line breaks need escaping. `end` never splits an
// escape nor an empty pair of brackets.
template <class Sink>
At write_pretty_part(Sink& sink, std::string_view compact, std::size_t begin, std::size_t end, At at) {
  int level = at.level;
  // A string's inside from `i` through its closing quote, its escapes kept;
  // most hold no backslash, so each run up to the next quote or backslash
  // is found with memchr. Gives the closing quote's place, or `end`.
  auto string_run = [&](std::size_t i, bool& closed) {
    const char* p = compact.data() + i;
    const char* const stop = compact.data() + end;
    for (;;) {
      const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(stop - p)));
      const char* run_end = quote ? quote : stop;
      const char* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(run_end - p)));
      if (!slash) {
        sink.put(p, static_cast<std::size_t>(run_end - p));
        closed = quote != nullptr;
        if (closed) sink.put("\\\"", 2);
        return static_cast<std::size_t>(run_end - compact.data());
      }
      sink.put(p, static_cast<std::size_t>(slash - p));
      sink.put("\\\\", 2);
      // The escaped character: a quote or backslash escaped once more.
      if (slash + 1 < stop) {
        const char e = slash[1];
        if (e == '"' || e == '\\') sink.put('\\');
        sink.put(e);
      }
      p = slash + 2;
      if (p > stop) p = stop;
    }
  };
  std::size_t i = begin;
  bool closed = true;
  if (at.in_string) {
    i = string_run(i, closed);
    if (!closed) return {true, level};
    ++i;
  }
  for (; i < end; ++i) {
    // Numbers and words go over as they are, a run at a time.
    if (!kPrettyMark[static_cast<unsigned char>(compact[i])]) {
      std::size_t j = i + 1;
      while (j < end && !kPrettyMark[static_cast<unsigned char>(compact[j])]) ++j;
      sink.put(compact.data() + i, j - i);
      i = j - 1;
      continue;
    }
    const char c = compact[i];
    switch (c) {
      case '"':
        sink.put("\\\"", 2);
        i = string_run(i + 1, closed);
        if (!closed) return {true, level};
        break;
      case '[':
      case '{':
        sink.put(c);
        if (i + 1 < end && (compact[i + 1] == ']' || compact[i + 1] == '}'))
          sink.put(compact[++i]);
        else
          sink.newline(++level);
        break;
      case ']':
      case '}':
        sink.newline(--level);
        sink.put(c);
        break;
      case ',':
        sink.put(',');
        sink.newline(level);
        break;
      default: sink.put(": ", 2); break;  // ':'
    }
  }
  return {false, level};
}

}  // namespace

At count(std::string_view compact, std::size_t begin, std::size_t end, At at, Count& count) {
  CountSink sink;
  const At out = write_pretty_part(sink, compact, begin, end, at);
  count.bytes += sink.bytes;
  count.breaks += sink.breaks;
  return out;
}

At write(char* to, std::string_view compact, std::size_t begin, std::size_t end, At at) {
  PtrSink sink{to};
  return write_pretty_part(sink, compact, begin, end, at);
}

void append_value(std::string& out, std::string_view compact, int level) {
  Count c;
  (void)count(compact, 0, compact.size(), At{false, 0}, c);
  const std::size_t at = out.size();
  out.resize(at + c.size_at(level));
  (void)write(out.data() + at, compact, 0, compact.size(), At{false, level});
}

}  // namespace orvane::pretty_text
