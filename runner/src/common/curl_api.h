// The libcurl functions of the HTTP client, from libcurl loaded on first
// use: most commands never send a request, and libcurl with the libraries
// it pulls in is most of what the program would load at start. The header
// stays for the types and the prototypes.
#pragma once

#include <curl/curl.h>

#include <string>

#include "common/failure.h"

namespace orvane::runner {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_header) easy_header;
  decltype(&::curl_easy_nextheader) easy_nextheader;
};

// The functions from the library file `name`, or why they cannot be had.
TextResult<CurlApi> load_curl_api(const std::string& name);

// The process's libcurl, loaded by the first caller from any thread; every
// call gives that same answer.
const TextResult<CurlApi>& curl_api();

}  // namespace orvane::runner
