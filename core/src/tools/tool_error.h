// ToolError: the error answer of an agent tool, a fixed lower-case code and
// a sentence for the agent.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace orvane::tools {

struct ToolError {
  std::string code;
  std::string message;

  ToolError() = default;
  ToolError(std::string c, std::string m) : code(std::move(c)), message(std::move(m)) {}
  // The code of the error's kind, its own message.
  static ToolError from(const Error& e) { return {e.code(), e.message()}; }
  bool operator==(const ToolError&) const = default;
};

template <class T>
using ToolResult = Result<T, ToolError>;

// "bad_args" with the message.
inline ToolError bad_args(std::string message) { return {"bad_args", std::move(message)}; }

}  // namespace orvane::tools
