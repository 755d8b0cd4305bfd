// Ending a command that has nothing left to do but let go of its memory.
#pragma once

namespace orvane::runner {

// Ends the process with `code` once everything written through the
// standard streams is flushed, skipping destructors and exit handlers.
// The kernel frees a large address space (some 20 ms at a million facts)
// before the shell hears of the exit; a child sharing the address space
// holds it past the exit and frees it as it ends, killed when this
// process ends. Where no such child can be had, the process just ends.
[[noreturn]] void exit_leaving_memory(int code);

}  // namespace orvane::runner
