/*
 * Turns text from outside into one bounded log line, stripping controls before counting.
 */
#include "common/log_line.h"

#include "common/secrets.h"
#include "common/terminal_text.h"

namespace orvane::runner {

std::string log_safe(std::string_view text) { return first_chars(without_controls(text), 200); }

}  // namespace orvane::runner
