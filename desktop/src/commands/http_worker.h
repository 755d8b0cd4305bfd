// The web interface's cloud requests, performed by the desktop: only the
// cloud hosts of the allowlist, on every redirect hop too, and the
// desktop's Google client secret added to the token request that carries
// its client id, so the page never holds the secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json_read.h"
#include "common/failure.h"

namespace orvane::desktop {

using runner::TextResult;

// The allowlist: "https://" and a host of the seven, exactly.
bool is_cloud_address(std::string_view url);
// "not a cloud address: " and the address before its first "?".
std::string not_a_cloud_address(std::string_view url);

// The request as the command reads it: an object (unknown keys ignored,
// "body_base64" and "binary_response" optional) or an array of four to six
// values in the same order.
json::JResult<HttpRequest> read_http_request(json::In in);

// The token request of the built-in client gains "&client_secret=…": a
// POST to the token endpoint, as text, whose form has the client id and no
// secret of its own. Any other request is left as it is.
void complete_token_request(HttpRequest& request, std::string_view client_id, std::string_view client_secret);

// Test seams of the test tool only: where connections go instead
// ("host:port:to_host:to_port") and a CA file trusted instead of the
// system's. The program itself leaves both empty.
struct WorkerSeams {
  std::vector<std::string> connect_to;
  std::string ca_file;
};

// Sends the request and reads the answer; every status is an answer. A
// failure without an answer reads "no response: …".
TextResult<HttpResponse> http_execute_worker(HttpRequest request, const WorkerSeams& seams = {});

}  // namespace orvane::desktop
