// The store socket of the qor-stavel program: "orvane.sock" in the program
// folder, JSON lines, one request and one answer a line. Only a process of
// this user that holds the token the runner handed its children is served.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "common/failure.h"
#include "common/store_handle.h"
#include "log/file_lock.h"

namespace orvane::runner {

// The environment variable that carries the token to a child.
inline constexpr const char* kStoreTokenVariable = "QOR_STAVEL_STORE_TOKEN";
inline constexpr std::size_t kStoreLineLimit = 10485760;

// This process's token, made at first use.
const std::string& store_socket_token();

// Whether this process serves the socket now: another holder refuses the
// token this process hands its children.
bool store_socket_served();

// One line's answer: {"ok":true,…} or {"ok":false,"error":…}.
std::string answer_store_line(StoreHandle& store, std::string_view line, std::string_view token);

class StoreSocket {
 public:
  // Serves on its own thread until destroyed. None (a line on `err`) when
  // another process holds the socket's lock.
  static TextResult<std::optional<std::unique_ptr<StoreSocket>>> start(StoreHandle& store,
                                                                      const std::filesystem::path& data,
                                                                      std::string token, std::ostream& err);
  ~StoreSocket();
  StoreSocket(const StoreSocket&) = delete;
  StoreSocket& operator=(const StoreSocket&) = delete;

 private:
  StoreSocket(StoreHandle& store, FileLock lock, int listen_fd, int wake_fd[2], std::string token,
              std::filesystem::path path);
  void run();
  void serve_connection(int fd);

  StoreHandle& store_;
  FileLock lock_;
  int listen_fd_;
  int wake_read_, wake_write_;
  std::string token_;
  std::filesystem::path path_;
  std::thread thread_;
};

// The socket for the time the caller keeps it, when the delivery-process
// app id is configured; a failure is one line on `err`, and the caller
// serves on without it.
std::unique_ptr<StoreSocket> serve_store_socket(StoreHandle& store, const std::filesystem::path& data,
                                                std::ostream& err);

}  // namespace orvane::runner
