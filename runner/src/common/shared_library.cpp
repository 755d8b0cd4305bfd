#include "common/shared_library.h"

#include <dlfcn.h>

namespace orvane::runner {

namespace {

std::string loader_text() {
  const char* text = dlerror();
  return text != nullptr ? text : "no reason given";
}

}  // namespace

TextResult<SharedLibrary> SharedLibrary::open(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return failure("cannot load " + name + ": " + loader_text());
  return SharedLibrary(handle, name);
}

TextResult<void*> SharedLibrary::find(const char* symbol) const {
  dlerror();
  void* address = dlsym(handle_, symbol);
  // The functions looked up here are never null: a null is a missing one.
  if (address == nullptr) return failure("cannot load " + name_ + ": " + loader_text());
  return address;
}

}  // namespace orvane::runner
