#include "cli/commands.h"
#include "common/store_open.h"

int main(int argc, char** argv) {
  // This program answers the checkpoint writer's word (runner_main).
  orvane::runner::start_checkpoint_writer_as_this_program();
  return orvane::runner::runner_main(argc, argv);
}
