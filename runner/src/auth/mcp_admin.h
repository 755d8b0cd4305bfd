// The owner's commands for who may reach the agent tools over HTTP: agent
// keys (`mcp-keys`), OAuth clients (`mcp-clients`) and the enrollment
// window (`mcp-enroll`). None opens the store. Failures are error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"

namespace orvane::runner {

struct AdminIo {
  std::ostream& out;
  std::ostream& err;
};

// `args` are the words after the command word.
TextResult<> run_mcp_keys(const std::filesystem::path& folder, const std::vector<std::string>& args, AdminIo io,
                          std::int64_t now_ms);
TextResult<> run_mcp_clients(const std::filesystem::path& folder, const std::vector<std::string>& args, AdminIo io);
TextResult<> run_mcp_enroll(const std::filesystem::path& folder, const std::vector<std::string>& args, AdminIo io,
                            std::int64_t now_ms);

// The granted list a sub-command's option asks for: "--grant" passes the
// names on, "--remove" takes them from the default grant and refuses any
// name the catalogue lacks.
TextResult<std::vector<std::string>> parse_tool_set(const std::vector<std::string>& catalogue,
                                                    const std::string& option, const std::string& list);

}  // namespace orvane::runner
