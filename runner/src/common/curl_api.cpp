/*
 * Fills a table of libcurl function pointers from a library opened at run time, and keeps one such
 * table for the process.
 */
#include "common/curl_api.h"

#include "common/shared_library.h"

namespace orvane::runner {

TextResult<CurlApi> load_curl_api(const std::string& name) {
  ORV_ASSIGN(SharedLibrary lib, SharedLibrary::open(name));
  CurlApi api{};
// Builds the symbol name and takes the pointer type from the field: "free" looks up "curl_free".
// The first symbol that cannot be had ends the load with its error.
#define ORV_CURL_FUNCTION(f) ORV_ASSIGN(api.f, lib.function<decltype(api.f)>("curl_" #f))
  ORV_CURL_FUNCTION(global_init);
  ORV_CURL_FUNCTION(free);
  ORV_CURL_FUNCTION(share_init);
  ORV_CURL_FUNCTION(share_setopt);
  ORV_CURL_FUNCTION(slist_append);
  ORV_CURL_FUNCTION(slist_free_all);
  ORV_CURL_FUNCTION(url);
  ORV_CURL_FUNCTION(url_cleanup);
  ORV_CURL_FUNCTION(url_set);
  ORV_CURL_FUNCTION(url_get);
  ORV_CURL_FUNCTION(url_strerror);
  ORV_CURL_FUNCTION(easy_init);
  ORV_CURL_FUNCTION(easy_cleanup);
  ORV_CURL_FUNCTION(easy_reset);
  ORV_CURL_FUNCTION(easy_setopt);
  ORV_CURL_FUNCTION(easy_perform);
  ORV_CURL_FUNCTION(easy_strerror);
  ORV_CURL_FUNCTION(easy_getinfo);
  ORV_CURL_FUNCTION(easy_header);
  ORV_CURL_FUNCTION(easy_nextheader);
#undef ORV_CURL_FUNCTION
  return api;
}

const TextResult<CurlApi>& curl_api() {
  // A function-local static is initialised once, even with several threads; a failed load is kept
  // too and not tried again.
  static const TextResult<CurlApi> api = load_curl_api("libcurl.so.4");
  return api;
}

}  // namespace orvane::runner
