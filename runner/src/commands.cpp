/*
 * Turns the program's arguments into a command and an exit code. runner_main answers the version
 * words, qor-stavel and mcp-handover-check itself and gives the rest to dispatch_command, which
 * finds the first word in kCommands and calls its handler with the full argument list. A handler
 * returns a CommandResult, and runner_main alone prints it: usage failures exit with 2, other
 * failures with 1. The handlers here check at most the shape of their arguments before answering
 * that the command is not available.
 */
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <cstring>

#include "build_settings.h"
#include "text.h"

namespace orvane::runner {

const std::string_view kUsage =
    "usage: orvane-runner <--version | qor-stavel <args> | jobs | mcp | serve-local [--local addr] | serve "
    "[--public addr] [--local addr] [--tick s] | mcp-enroll [minutes|--close] | mcp-clients [revoke <id>] | "
    "mcp-keys [add <name> [--grant a,b | --remove a,b] | tools <id> all|--grant a,b|--remove a,b | revoke <id>] | "
    "daemon [seconds] | run-code [id] | dropbox connect [--replace]|disconnect | google-drive connect [--replace] "
    "[--port N]|forget | sync | update [--check] | list | add <title> | import <file.json> [--as <participant>]>";

std::string version_line() {
  return "orvane-runner " + std::string(runner_version()) + " (qor-stavel " + std::string(kPinnedStavelVersion) + ")";
}

namespace {

using Args = std::vector<std::string>;

// The text stays empty because the flag makes runner_main print kUsage instead.
CommandResult usage() { return CommandFailure{{}, true}; }

// The words whose bodies come with the store and the later subsystems
// answer this until then, never a success.
CommandResult not_available(std::string_view word) {
  return CommandFailure{std::string(word) + " is not available in this build yet", false};
}

CommandResult cmd_add(const Args& args, Console&) {
  // args[0] is the command word itself, so a lone "add" has size 1 and is refused.
  if (args.size() < 2) return usage();
  return not_available("add");
}

CommandResult cmd_import(const Args& args, Console&) {
  // Accepts "import f.json" (size 2) and "import f.json --as bot" (size 4); a trailing "--as"
  // without a name has size 3 and gets the usage text.
  if (!(args.size() == 2 || (args.size() == 4 && args[2] == "--as"))) return usage();
  return not_available("import");
}

struct Command {
  std::string_view word;
  CommandResult (*run)(const Args&, Console&);
};

// The table holds plain function pointers, which cannot carry a word along, so the word is a
// template argument and each instance names its own. A reference argument needs an object with
// static storage, hence the named constants below instead of literals.
template <const std::string_view& Word>
CommandResult later(const Args&, Console&) {
  return not_available(Word);
}

constexpr std::string_view kList = "list", kSync = "sync", kJobs = "jobs", kMcp = "mcp", kServe = "serve",
                           kServeLocal = "serve-local", kDaemon = "daemon", kRunCode = "run-code",
                           kDropbox = "dropbox", kGoogleDrive = "google-drive", kMcpKeys = "mcp-keys",
                           kMcpClients = "mcp-clients", kMcpEnroll = "mcp-enroll", kUpdate = "update",
                           kMirror = "mirror";

constexpr Command kCommands[] = {
    {"add", &cmd_add},
    {kList, &later<kList>},
    {kSync, &later<kSync>},
    {kJobs, &later<kJobs>},
    {kMcp, &later<kMcp>},
    {kServe, &later<kServe>},
    {kServeLocal, &later<kServeLocal>},
    {kDaemon, &later<kDaemon>},
    {kRunCode, &later<kRunCode>},
    {kDropbox, &later<kDropbox>},
    {kGoogleDrive, &later<kGoogleDrive>},
    {kMcpKeys, &later<kMcpKeys>},
    {kMcpClients, &later<kMcpClients>},
    {kMcpEnroll, &later<kMcpEnroll>},
    {kUpdate, &later<kUpdate>},
    {kMirror, &later<kMirror>},
    {"import", &cmd_import},
};

// An exception that leaves the program (or any thread) is a panic: report
// it and end the process at once with 101.
[[noreturn]] void panic_report() {
  // Stays as it is when terminate was called without an exception, or with one not derived from
  // std::exception.
  std::string what = "unknown panic";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
  }
  // _Exit flushes no streams and runs no destructors, so pending output must be pushed out by hand
  // first.
  std::cout.flush();
  std::fprintf(stderr, "orvane-runner: panic: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Returns the exit code directly: 2 for a wrong argument count, 1 when the file cannot be opened
// or the command is not available.
int handover_check(const Args& args, Console& io) {
  if (args.size() != 2) {
    io.err << "usage: orvane-runner mcp-handover-check <file>\n";
    return 2;
  }
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    io.err << "error: " << std::strerror(errno) << "\n";
    return 1;
  }
  io.err << "error: " << not_available("mcp-handover-check").error().text << "\n";
  return 1;
}

}  // namespace

CommandResult dispatch_command(const Args& args, Console& io) {
  if (args.empty()) return usage();
  for (const auto& c : kCommands)
    if (c.word == args[0]) return c.run(args, io);
  return usage();
}

int runner_main(int argc, char** argv) {
  // Installed before anything else, so that an uncaught exception, such as the one for a badly
  // encoded argument below, ends in panic_report with exit code 101.
  std::set_terminate(&panic_report);
  Console io{std::cout, std::cerr};

  Args args;
  // Starts at 1 to skip the program's name, which makes args[0] the command word.
  for (int i = 1; i < argc; ++i) {
    if (!valid_utf8(argv[i])) throw std::runtime_error("argument " + std::to_string(i) + " is not valid Unicode");
    args.emplace_back(argv[i]);
  }

  if (!args.empty()) {
    if (args[0] == "version" || args[0] == "--version") {
      io.out << version_line() << "\n";
      return 0;
    }
    if (args[0] == "qor-stavel") {
      io.err << "orvane-runner: qor-stavel: " << not_available("qor-stavel").error().text << "\n";
      return 2;
    }
    if (args[0] == "mcp-handover-check") return handover_check(args, io);
  }

  auto r = dispatch_command(args, io);
  if (r.ok()) return 0;
  if (r.error().usage) {
    io.err << kUsage << "\n";
    return 2;
  }
  io.err << "error: " << r.error().text << "\n";
  return 1;
}

}  // namespace orvane::runner
