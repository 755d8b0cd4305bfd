// Caller: who one call to the store is made for. The host owns it (a
// command, a job pass, a session of the agent tools, a test) and binds it
// to the store for the calls it makes (Store::acting, Store::as); writes
// take their author, session and access rights from the bound caller, and
// reads that depend on who reads take a Caller as an argument, so readers
// of different participants can share one store.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "model/enums.h"

namespace orvane {

class Store;

class Caller {
 public:
  // The store's own access point: no author, session, key or reader.
  Caller() = default;

  // The author written on every fact; empty means the access point.
  const std::string& author() const { return author_; }
  // Stores the text trimmed of white space.
  void set_author(std::string_view text);
  // The session the facts carry (`ses`) and whose entity notes locks;
  // trimmed, empty means none.
  const std::optional<std::string>& session() const { return session_; }
  void set_session(std::optional<std::string_view> id);
  // The name a lock records as `lock_session`; trimmed, empty means none.
  const std::optional<std::string>& session_name() const { return session_name_; }
  void set_session_name(std::optional<std::string_view> name);
  // While the agent-tool layer runs a call for a session: only the locks
  // this caller took count as its own.
  bool session_mode() const { return session_mode_; }
  void set_session_mode(bool on) { session_mode_ = on; }
  // The kind of key the connection uses; none for the product's own apps,
  // which use no key.
  const std::optional<KeyKind>& key_kind() const { return key_kind_; }
  void set_key_kind(std::optional<KeyKind> kind) { key_kind_ = kind; }
  // The participant whose contexts a listing applies, when not the author.
  const std::optional<std::string>& context_reader() const { return context_reader_; }
  void set_context_reader(std::optional<std::string> id) { context_reader_ = std::move(id); }
  // The participant a listing reads for: the context reader, else the
  // author; none when neither is set.
  std::optional<std::string> reader() const;

  // The same caller for one step made as another author, or read as
  // another participant (none: nobody in particular).
  Caller as_author(std::string_view author) const;
  Caller reading_as(std::optional<std::string> reader) const;

  // What the caller carries from call to call: the tokens of the locks it
  // took and the "run" argument of its current tool call, which the next
  // lock release hands over. Copies share them, so a step made as another
  // author takes and releases locks for the caller it serves.
  std::set<std::string>& own_lock_tokens() { return held_->lock_tokens; }
  const std::set<std::string>& own_lock_tokens() const { return held_->lock_tokens; }
  const std::optional<json::Value>& pending_run_usage() const { return held_->run_usage; }
  void set_pending_run_usage(std::optional<json::Value> usage) { held_->run_usage = std::move(usage); }
  // The pending run usage, handed over once: none is left after.
  std::optional<json::Value> take_pending_run_usage() { return std::exchange(held_->run_usage, std::nullopt); }

 private:
  friend class Store;
  friend struct Operation;  // its savepoints keep a copy to put back
  struct Held {
    std::set<std::string> lock_tokens;
    std::optional<json::Value> run_usage;
  };

  std::string author_;
  std::optional<std::string> session_;
  std::optional<std::string> session_name_;
  bool session_mode_ = false;
  std::optional<KeyKind> key_kind_;
  std::optional<std::string> context_reader_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

}  // namespace orvane
