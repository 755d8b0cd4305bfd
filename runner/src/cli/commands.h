// The runner's entry point and command table.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/listed_item.h"
#include "store/listing.h"

namespace orvane::runner {

// The usage line, without its line feed.
extern const std::string_view kUsage;

struct Console {
  std::ostream& out;
  std::ostream& err;
};

// A command's failure: an error text (exit 1), or a command line that is
// not a command (exit 2, the usage line is printed).
struct CommandFailure {
  std::string text;
  bool usage = false;
};
using CommandResult = Result<void, CommandFailure>;

// The lines `list` prints for these rows, cut into `parts` pieces made on
// threads side by side; written one after the other they are the listing.
std::vector<std::string> list_lines(const std::vector<ListedItem>& rows, std::size_t parts);
std::vector<std::string> list_lines(const std::vector<ListedView>& rows, std::size_t parts);
// The same lines handed to `write` piece by piece, made in rounds of at
// most `per_round` rows, each round's pieces let go before the next is
// made: a long listing never holds all its lines.
void write_list_lines(const std::vector<ListedView>& rows, std::size_t per_round,
                      const std::function<void(std::string_view)>& write);
// The same for rows whose views are made a round at a time.
void write_list_lines(const listing::ListedViews& rows, std::size_t per_round,
                      const std::function<void(std::string_view)>& write);

// Runs the command named by the first argument (the program's name left
// out). Prints nothing of its failure: the caller does.
CommandResult dispatch_command(const std::vector<std::string>& args, Console& io);

// The whole program: installs the panic report (exit 101), answers the
// early forms ("--version", "qor-stavel", "mcp-handover-check") and
// dispatches the rest. Returns the exit code.
int runner_main(int argc, char** argv);

}  // namespace orvane::runner
