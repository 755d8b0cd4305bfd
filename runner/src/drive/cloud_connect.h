// Connecting the runner to a cloud: the PKCE sign-ins of Google Drive (with
// a loopback listener for the browser's redirect, or a pasted address) and
// of Dropbox (a pasted code), the look into the cloud before a foreign log
// is merged, and the `google-drive` and `dropbox` commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/cloud_api.h"
#include "common/failure.h"
#include "drive/loopback.h"
#include "drive/token_files.h"

namespace orvane::runner {

// What the connection waits for: a typed line, the end of standard input,
// or the address of a redirect the listener caught.
struct InputLine {
  std::string text;
};
struct InputEnded {};
struct InputRedirect {
  std::string address;
};
using ConnectInput = std::variant<InputLine, InputEnded, InputRedirect>;

class ConnectChannel {
 public:
  struct Queue {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<ConnectInput> items;
  };
  // A sender stops sending once the receiving end is gone.
  using Sender = std::weak_ptr<Queue>;

  ConnectChannel() : q_(std::make_shared<Queue>()) {}
  Sender sender() const { return q_; }
  static bool send(const Sender& to, ConnectInput item);
  // The next message, none when the deadline passes first.
  std::optional<ConnectInput> receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<Queue> q_;
};

// The line reader: standard input line by line, then InputEnded.
std::unique_ptr<ConnectChannel> start_line_reader(std::istream& in);

// The listener's answer to one request target: the status line, the page's
// text, and whether the flow is decided.
struct LoopbackAnswer {
  std::string status;
  std::string text;
  bool finished = false;
};
LoopbackAnswer loopback_answer(std::string_view target, int port, std::string_view state);
std::string loopback_response(const LoopbackAnswer& a);

TextResult<cloud::Tokens> google_drive_connect(ConnectChannel& input, int port, std::ostream& err);
TextResult<cloud::Tokens> dropbox_connect(const std::optional<std::string>& callback, std::istream& in,
                                          std::ostream& err);

using AskYesNo = std::function<bool(const std::string& question)>;
// Looks into the cloud (a merge question when it holds other devices' logs
// and this runner has facts), then saves the tokens with the provider's
// sync state reset, and forgets the other cloud with --replace.
TextResult<> finalize_cloud_connection(const std::filesystem::path& data, CloudKind kind, const cloud::Tokens& tokens,
                                       bool replace, const AskYesNo& ask, std::ostream& out);

// `dropbox ...` and `google-drive ...`, the command word left out; a form
// that is none of theirs fails with the command's usage text.
TextResult<> run_cloud_command(CloudKind kind, const std::vector<std::string>& words, std::istream& in,
                               std::ostream& out, std::ostream& err);

}  // namespace orvane::runner
