#include "cli/commands.h"

int main(int argc, char** argv) { return orvane::runner::runner_main(argc, argv); }
