#include "common/shared_library.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/curl_api.h"
#include "common/service_manager.h"
#include "support/ok.h"

namespace orvane::runner {
namespace {

// A library that is not there fails with its name and the loader's reason,
// through the loaders of both libraries loaded on first use.
TEST(SharedLibrary, AMissingLibraryIsAFailureWithTheLoadersText) {
  const std::string missing = "liborvane-not-installed.so.0";
  const std::string want = "cannot load " + missing + ": " + missing + ": cannot open shared object file";
  std::vector<std::pair<const char*, std::function<TextResult<>()>>> loaders{
      {"open", [&]() -> TextResult<> { ORV_TRY(SharedLibrary::open(missing)); return {}; }},
      {"curl", [&]() -> TextResult<> { ORV_TRY(load_curl_api(missing)); return {}; }},
      {"service manager", [&]() -> TextResult<> { ORV_TRY(load_service_manager_api(missing)); return {}; }},
  };
  for (const auto& [name, load] : loaders) {
    auto r = load();
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text.rfind(want, 0), 0u) << name << ": " << r.error().text;
  }
}

TEST(SharedLibrary, AMissingFunctionIsAFailureAndAPresentOneWorks) {
  auto lib = SharedLibrary::open("libcurl.so.4");
  ASSERT_OK(lib) << lib.error().text;
  auto missing = lib->function<void (*)()>("curl_no_such_function");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("undefined symbol: curl_no_such_function"), std::string::npos)
      << missing.error().text;
  EXPECT_EQ(missing.error().text.rfind("cannot load libcurl.so.4: ", 0), 0u) << missing.error().text;

  // The process's libcurl: its functions are the library's own.
  const auto& curl = curl_api();
  ASSERT_OK(curl) << curl.error().text;
  EXPECT_STREQ(curl->easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
}

}  // namespace
}  // namespace orvane::runner
