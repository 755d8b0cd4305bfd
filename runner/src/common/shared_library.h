// A shared library opened when it is first needed instead of at start:
// libraries that only some commands use would otherwise be mapped and
// relocated by every run of the program.
#pragma once

#include <string>
#include <utility>

#include "common/failure.h"

namespace orvane::runner {

class SharedLibrary {
 public:
  // Opens `name` (a versioned file name, found the way the loader finds
  // any library) for the rest of the process; it is never closed. A library
  // that cannot be loaded fails with the loader's own text.
  static TextResult<SharedLibrary> open(const std::string& name);

  // The function `symbol` as type F (a function pointer type); a missing
  // symbol fails with the loader's own text.
  template <class F>
  TextResult<F> function(const char* symbol) const {
    ORV_ASSIGN(void* address, find(symbol));
    return reinterpret_cast<F>(address);
  }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  TextResult<void*> find(const char* symbol) const;

  void* handle_;
  std::string name_;
};

}  // namespace orvane::runner
