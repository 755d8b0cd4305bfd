// `github SCRIPT`: each line of the script, {"op": ..., "args": [...]}, run
// on one client built from the environment; one line out per line in, the
// result as JSON or the failure's display.
#pragma once

#include <iosfwd>
#include <string>

namespace qor_stavel {

int run_github_script(const std::string& script_path, std::ostream& out, std::ostream& err);

}  // namespace qor_stavel
