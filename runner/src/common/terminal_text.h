// Text on its way to a terminal.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::runner {

// Text from agents, peers or files on its way to a terminal: the control
// characters (C0, DEL, C1) and the bytes that are not UTF-8 written as
// escapes ("\n", "\t", "\r", "\x1b" for C0, DEL and stray bytes,
// "\u009b" for C1), so it can neither forge a line nor send the terminal a
// command. Everything else, accents and emoji included, is unchanged.
std::string terminal_text(std::string_view text);
void append_terminal_text(std::string& out, std::string_view text);
// The same, line feeds kept: for a message of several lines of its own,
// whose texts from outside were escaped with terminal_text.
std::string terminal_lines(std::string_view text);
// The same control characters left out, or each put `in_place`; every
// other byte unchanged.
std::string without_controls(std::string_view text, std::string_view in_place = {});

// While it lives, what the process writes through std::cout and std::cerr
// passes the rule of terminal_text, line feeds kept: the catch-all behind
// the fields each listing escapes itself.
class TerminalStreams {
 public:
  TerminalStreams();
  ~TerminalStreams();
  TerminalStreams(const TerminalStreams&) = delete;
  TerminalStreams& operator=(const TerminalStreams&) = delete;

  // Writes text whose every field went through terminal_text (its line
  // feeds the only controls) past the filter, which would only scan it
  // again byte by byte: a listing of millions of bytes.
  static void write_escaped(std::ostream& out, std::string_view text);

 private:
  struct Filter;
  std::unique_ptr<Filter> out_, err_;
};

}  // namespace orvane::runner
