// `github SCRIPT`: each line of the script, {"op": ..., "args": [...]}, run
// on one client built from the environment; one line out per line in, the
// result as JSON or the failure's display.
#pragma once

#include <iosfwd>
#include <string>

namespace qor_stavel {

// `zip ARCHIVE NAME`: the entry's text as {"ok"}, {"absent": true} or
// {"error"}.
int run_zip_read(const std::string& archive_path, const std::string& name, std::ostream& out);

int run_github_script(const std::string& script_path, std::ostream& out, std::ostream& err);

}  // namespace qor_stavel
