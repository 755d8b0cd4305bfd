#include "cli/commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "auth/mcp_admin.h"
#include "base/parallel.h"
#include "base/text.h"
#include "cli/import.h"
#include "delivery/pinned_program.h"
#include "common/build_settings.h"
#include "common/data_dir.h"
#include "common/env.h"
#include "common/quick_exit.h"
#include "common/store_open.h"
#include "common/terminal_text.h"
#include "drive/cloud_connect.h"
#include "drive/sync_command.h"
#include "jobs/code_tasks.h"
#include "jobs/daemon.h"
#include "jobs/jobs.h"
#include "mcp/mcp_stdio.h"
#include "model/base_fields.h"
#include "model/item.h"
#include "node/http_node_threads.h"
#include "node/self_probe.h"
#include "relay/mirror.h"
#include "store/items/code_tasks.h"
#include "store/items/create.h"
#include "store/listing.h"
#include "update/update_command.h"

namespace orvane::runner {

const std::string_view kUsage =
    "usage: orvane-runner <--version | qor-stavel <args> | jobs | mcp | serve-local [--local addr] | serve "
    "[--public addr] [--local addr] [--tick s] | mcp-enroll [minutes|--close] | mcp-clients [revoke <id>] | "
    "mcp-keys [add <name> [--grant a,b | --remove a,b] | tools <id> all|--grant a,b|--remove a,b | revoke <id>] | "
    "daemon [seconds] | run-code [id] | dropbox connect [--replace]|disconnect | google-drive connect [--replace] "
    "[--port N]|forget | sync | update [--check] | list | add <title> | import <file.json> [--as <participant>]>";

namespace {

constexpr std::size_t kTextsAhead = 8;
// `list` prints its rows' lines in rounds of this many (about 2 MB of
// text and views): all of a million-fact listing's lines at once were its
// peak, and rounds twice as long still about 2 MB of it.
constexpr std::size_t kListRowsARound = std::size_t{16} << 10;

template <class Row>
std::vector<std::string> lines_of(std::span<const Row> rows, std::size_t parts) {
  parts = std::max<std::size_t>(parts, 1);
  std::vector<std::string> pieces(parts);
  // The pieces' room is taken on the calling thread, whose heap holds room
  // the open let go; the threads' heaps hold little.
  std::vector<std::size_t> sizes(parts, 0);
  // Each part adds up and appends on its own and puts its piece back at
  // the end: the parts' sizes and strings lie side by side, and a write
  // at every row kept the neighbours' cache line moving between the cores.
  parallel::for_parts(rows.size(), parts, [&](std::size_t k, std::size_t from, std::size_t to) {
    std::size_t size = 0;
    for (std::size_t i = from; i < to; ++i) size += rows[i].id.size() + rows[i].status.size() + rows[i].title.size() + 16;
    sizes[k] = size;
  });
  for (std::size_t k = 0; k < parts; ++k) pieces[k].reserve(sizes[k]);
  parallel::for_parts(rows.size(), parts, [&](std::size_t k, std::size_t from, std::size_t to) {
    std::string lines = std::move(pieces[k]);
    for (std::size_t i = from; i < to; ++i) {
      // The texts of rows a few lines on are asked for now: read in place,
      // they lie anywhere in the store's memory.
      if (i + kTextsAhead < to) {
        __builtin_prefetch(rows[i + kTextsAhead].id.data());
        __builtin_prefetch(rows[i + kTextsAhead].title.data());
      }
      const Row& item = rows[i];
      // Titles come from agents and peers: one row each, whatever they hold.
      append_terminal_text(lines, item.id);
      lines.append("  [");
      append_terminal_text(lines, item.status);
      lines.append("]  ");
      append_terminal_text(lines, item.title);
      lines.append("  (");
      lines.append(item.priority ? json::word(*item.priority) : std::string_view("-")).append(")\n");
    }
    pieces[k] = std::move(lines);
  });
  return pieces;
}

}  // namespace

std::vector<std::string> list_lines(const std::vector<ListedItem>& rows, std::size_t parts) {
  return lines_of(std::span<const ListedItem>(rows), parts);
}

std::vector<std::string> list_lines(const std::vector<ListedView>& rows, std::size_t parts) {
  return lines_of(std::span<const ListedView>(rows), parts);
}

void write_list_lines(const std::vector<ListedView>& rows, std::size_t per_round,
                      const std::function<void(std::string_view)>& write) {
  const std::span<const ListedView> all(rows);
  per_round = std::max<std::size_t>(per_round, 1);
  for (std::size_t from = 0; from < all.size(); from += per_round) {
    const std::span<const ListedView> round = all.subspan(from, std::min(per_round, all.size() - from));
    for (const std::string& piece : lines_of(round, parallel::parts_for(round.size()))) write(piece);
  }
}

void write_list_lines(const listing::ListedViews& rows, std::size_t per_round,
                      const std::function<void(std::string_view)>& write) {
  per_round = std::max<std::size_t>(per_round, 1);
  std::vector<ListedView> round;
  for (std::size_t from = 0; from < rows.size(); from += per_round) {
    rows.views(from, from + per_round, round);
    for (const std::string& piece : lines_of(std::span<const ListedView>(round), parallel::parts_for(round.size())))
      write(piece);
  }
}

namespace {

using Args = std::vector<std::string>;

CommandResult usage() { return CommandFailure{{}, true}; }

// The words whose bodies come with the store and the later subsystems
// answer this until then, never a success.
CommandResult not_available(std::string_view word) {
  return CommandFailure{std::string(word) + " is not available in this build yet", false};
}

// `add <title words>`: a task with only its title set.
CommandResult cmd_add(const Args& args, Console& io) {
  if (args.size() < 2) return usage();
  // Asking for help must not file a task titled "--help".
  if (args[1] == "--help" || args[1] == "-h") return usage();
  BaseFields fields;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i > 1) fields.title += ' ';
    fields.title += args[i];
  }
  const WideHeapGrowth wide;
  renew_checkpoint_at_exit();
  auto ctx = open_runner_store("runner");
  if (!ctx.ok()) return CommandFailure{std::move(ctx).error().text, false};
  auto id = create::create_item_with(*ctx->store, ItemType::Task, fields);
  ctx->release_for_exit();
  if (!id.ok()) return CommandFailure{id.error().message(), false};
  io.out << id.value() << "\n";
  return {};
}

// `list`: the default item list, one line an item.
CommandResult cmd_list(const Args& args, Console& io) {
  if (args.size() != 1) return usage();
  const WideHeapGrowth wide;
  renew_checkpoint_at_exit();
  auto ctx = open_device_store(/*index_first=*/true);
  if (!ctx.ok()) return CommandFailure{std::move(ctx).error().text, false};
  // The device's own app lists as nobody in particular.
  // Read in place: the store outlives the rows (both are left to the exit).
  listing::ListedViews rows = listing::list_view_rounds(*ctx->store, Caller{});
  // Every field escaped as each line was made: the lines go past the
  // streams' filter.
  write_list_lines(rows, kListRowsARound,
                   [&io](std::string_view piece) { TerminalStreams::write_escaped(io.out, piece); });
  ctx->release_for_exit();
  // Like the store, the rows are left to the process's exit: nothing
  // reads them after this. Never destroyed, and reachable from a global.
  static auto* kept = new std::vector<listing::ListedViews>();
  kept->push_back(std::move(rows));
  return {};
}

CommandResult from_text(TextResult<> r) {
  if (r.ok()) return {};
  return CommandFailure{std::move(r).error().text, false};
}

CommandResult cmd_import(const Args& args, Console& io) {
  if (!(args.size() == 2 || (args.size() == 4 && args[2] == "--as"))) return usage();
  return from_text(import_command(args[1], args.size() == 4 ? std::optional<std::string>(args[3]) : std::nullopt, io.out));
}

// `jobs`, or `jobs status`.
CommandResult cmd_jobs(const Args& args, Console& io) {
  if (args.size() > 2 || (args.size() == 2 && args[1] != "status")) return usage();
  if (args.size() == 2) {
    print_jobs_status(data_dir(), io.out);
    return {};
  }
  return from_text(run_jobs_command(io.out, io.err));
}

// `run-code [id]`: one item's code task, or every due one; failed runs
// are reported in their lines, not as the command's failure. An id that
// names no code task is the command's failure.
CommandResult cmd_run_code(const Args& args, Console& io) {
  if (args.size() > 2) return usage();
  auto ctx = open_runner_store("runner");
  if (!ctx.ok()) return CommandFailure{std::move(ctx).error().text, false};
  HttpCodeHost host;
  std::vector<code::RunReport> reports;
  if (args.size() == 2) {
    auto task = code_tasks::prepare_code_task(*ctx->store, args[1]);
    if (!task.ok()) {
      ctx->release();
      return CommandFailure{task.error().message(), false};
    }
    reports.push_back(run_code_task(*ctx->store, host, task.value()));
  } else {
    reports = run_due_code_tasks(*ctx->store, host);
  }
  ctx->release();
  print_code_task_reports(reports, io.out);
  return {};
}

CommandResult cmd_daemon(const Args& args, Console& io) {
  const std::optional<std::chrono::seconds> tick = daemon_tick(args);
  if (!tick) return usage();
  return from_text(run_daemon(*tick, io.out, io.err));
}

// `update` or `update --check`: a mistyped option never runs a real update.
CommandResult cmd_update(const Args& args, Console& io) {
  if (args.size() > 2 || (args.size() == 2 && args[1] != "--check")) return usage();
  return from_text(run_update(args.size() == 2, io.out));
}

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Args words_after_first(const Args& args) { return Args(args.begin() + 1, args.end()); }

CommandResult cmd_mirror(const Args& args, Console& io) {
  return from_text(run_mirror(words_after_first(args), std::cin, io.out));
}

// `sync`: one pass.
CommandResult cmd_sync(const Args& args, Console& io) {
  if (args.size() != 1) return usage();
  auto ctx = open_device_store();
  if (!ctx.ok()) return CommandFailure{std::move(ctx).error().text, false};
  PassOutcome o = run_sync_pass(*ctx->store, data_dir(), std::nullopt, io.err);
  ctx->release();
  switch (o.kind) {
    case PassOutcome::Kind::NoCloud: return CommandFailure{std::string(kNoCloudConnected), false};
    case PassOutcome::Kind::NotBuilt: return CommandFailure{o.message, false};
    case PassOutcome::Kind::Ran: break;
  }
  if (o.report.failed) return CommandFailure{o.report.message, false};
  io.out << terminal_text(o.report.line) << "\n";
  return {};
}

CommandResult cmd_dropbox(const Args& args, Console& io) {
  return from_text(run_cloud_command(CloudKind::Dropbox, words_after_first(args), std::cin, io.out, io.err));
}
CommandResult cmd_google_drive(const Args& args, Console& io) {
  return from_text(run_cloud_command(CloudKind::GoogleDrive, words_after_first(args), std::cin, io.out, io.err));
}

CommandResult cmd_mcp(const Args& args, Console& io) {
  if (args.size() != 1) return usage();
  return from_text(run_mcp_command(io.err));
}

CommandResult cmd_serve_local(const Args& args, Console& io) { return from_text(run_serve_local(args, io.err)); }

// `serve` takes its options, each with the value after it; any other word
// is a wrong form.
bool serve_form(const Args& args) {
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string& w = args[i];
    if (!(w == "--public" || w == "--local" || w == "--bind" || w == "--tick")) return false;
  }
  return true;
}

CommandResult cmd_serve(const Args& args, Console& io) {
  if (!serve_form(args) || !serve_tick(args)) return usage();
  auto probe = std::make_shared<ProbeState>();
  std::vector<std::function<void()>> threads;
  auto url = env_text("ORVANE_MCP_PUBLIC_URL");
  if (url && self_probe_wanted(*url)) {
    threads.push_back([probe, url = *url, dir = data_dir(), &err = io.err] {
      std::thread(self_probe_loop, url, dir, std::ref(*probe), ProbeSettings::from_env(), std::ref(err)).detach();
    });
  }
  return from_text(run_serve(args, public_source_gate(data_dir(), io.err),
                             [probe] { return probe_record_value(probe->get()); }, std::move(threads), io.err));
}

CommandResult cmd_mcp_keys(const Args& args, Console& io) {
  return from_text(run_mcp_keys(data_dir(), words_after_first(args), {io.out, io.err}, system_now_ms()));
}
CommandResult cmd_mcp_clients(const Args& args, Console& io) {
  return from_text(run_mcp_clients(data_dir(), words_after_first(args), {io.out, io.err}));
}
CommandResult cmd_mcp_enroll(const Args& args, Console& io) {
  return from_text(run_mcp_enroll(data_dir(), words_after_first(args), {io.out, io.err}, system_now_ms()));
}

struct Command {
  std::string_view word;
  CommandResult (*run)(const Args&, Console&);
};

template <const std::string_view& Word>
CommandResult later(const Args&, Console&) {
  return not_available(Word);
}

constexpr Command kCommands[] = {
    {"add", &cmd_add},
    {"list", &cmd_list},
    {"sync", &cmd_sync},
    {"jobs", &cmd_jobs},
    {"mcp", &cmd_mcp},
    {"serve", &cmd_serve},
    {"serve-local", &cmd_serve_local},
    {"daemon", &cmd_daemon},
    {"run-code", &cmd_run_code},
    {"dropbox", &cmd_dropbox},
    {"google-drive", &cmd_google_drive},
    {"mcp-keys", &cmd_mcp_keys},
    {"mcp-clients", &cmd_mcp_clients},
    {"mcp-enroll", &cmd_mcp_enroll},
    {"update", &cmd_update},
    {"mirror", &cmd_mirror},
    {"import", &cmd_import},
};

// An exception that leaves the program (or any thread) is a panic: report
// it and end the process at once with 101.
[[noreturn]] void panic_report() {
  std::string what = "unknown panic";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
  }
  std::cout.flush();
  std::fprintf(stderr, "orvane-runner: panic: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

bool protocol_mode(std::string_view word) {
  return word == "mcp" || word == "mirror" || word == "serve" || word == "serve-local";
}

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
  std::ostringstream text;
  text << in.rdbuf();
  auto record = parse_handover_record(text.str());
  if (!record.ok()) {
    io.err << "error: " << terminal_text(record.error().text) << "\n";
    return 1;
  }
  io.out << "orvane-mcp-handover-ok\n";
  return 0;
}

}  // namespace

CommandResult dispatch_command(const Args& args, Console& io) {
  if (args.empty()) return usage();
  for (const auto& c : kCommands)
    if (c.word == args[0]) return c.run(args, io);
  return usage();
}

int runner_main(int argc, char** argv) {
  std::set_terminate(&panic_report);
  Console io{std::cout, std::cerr};

  // The pinned program takes the rest of the command line as it stands.
  if (argc > 1 && std::string_view(argv[1]) == "qor-stavel")
    return delivery::pinned_program_pass_through(Args(argv + 2, argv + argc), io.err);
  // The checkpoint's writer is handed the data folder's path, which need
  // not be valid Unicode.
  if (argc > 1 && std::string_view(argv[1]) == kCheckpointWriterWord)
    return run_checkpoint_writer(Args(argv + 1, argv + argc));

  Args args;
  for (int i = 1; i < argc; ++i) {
    if (!valid_utf8(argv[i])) throw std::runtime_error("argument " + std::to_string(i) + " is not valid Unicode");
    args.emplace_back(argv[i]);
  }

  if (!args.empty()) {
    if (args[0] == "version" || args[0] == "--version") {
      io.out << version_line() << "\n";
      return 0;
    }
    if (args[0] == "mcp-handover-check") return handover_check(args, io);
  }

  // Whatever a command prints reaches a terminal with its control
  // characters escaped; the modes that speak a protocol on their output, or
  // clean their own log lines, are left as they are.
  std::optional<TerminalStreams> terminal;
  if (!args.empty() && !protocol_mode(args[0])) terminal.emplace();
  auto r = dispatch_command(args, io);
  // A listing has nothing left to lose once its lines are out, nor an add
  // once its facts are on disk: the process ends without letting go of its
  // memory first.
  if (r.ok() && (args[0] == "list" || args[0] == "add")) {
    terminal.reset();
    exit_leaving_memory(0);
  }
  if (r.ok()) return 0;
  if (r.error().usage) {
    io.err << kUsage << "\n";
    return 2;
  }
  io.err << "error: " << terminal_lines(r.error().text) << "\n";
  return 1;
}

}  // namespace orvane::runner
