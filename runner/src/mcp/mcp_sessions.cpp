/*
 * Turns the session table into JSON text and back, and decides which entries stay and when a
 * change is worth a write. `write_entry` is the one form of an entry: `sessions_text` builds the
 * saved file from it and `worth_saving` compares two entries by it, so a field left out there is
 * neither kept nor noticed as changed. `read_entry` is its counterpart and must accept whatever it
 * writes. The time of the call comes in as an argument, in the same milliseconds as
 * `last_seen_ms`.
 */
#include "mcp/mcp_sessions.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "base/json.h"
#include "base/json_read.h"
#include "common/secrets.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

namespace {

std::int64_t age_ms(std::int64_t now, std::int64_t then) {
  std::int64_t d = 0;
  // The times may come from a file and hold any 64-bit value, so the difference can overflow. It
  // then saturates: `now` 5 and `then` at the smallest value give the maximum, which counts as
  // expired, and the reverse gives 0.
  if (__builtin_sub_overflow(now, then, &d)) return now > then ? std::numeric_limits<std::int64_t>::max() : 0;
  return d;
}

// Strictly more than the lifetime: an entry exactly 2,592,000,000 ms old stays, and one with a
// time ahead of `now_ms` has a negative age and stays too.
bool expired(const SessionEntry& e, std::int64_t now_ms) { return age_ms(now_ms, e.last_seen_ms) > kSessionLifetimeMs; }

void write_opt_text(std::string& out, const std::optional<std::string>& s) {
  if (s)
    json::write_string(out, *s);
  else
    out += "null";
}

// "state" first, its own keys in their fixed order: the file is read by
// people too.
void write_entry(std::string& out, const SessionEntry& e) {
  out += "{\"state\":{\"id\":";
  write_opt_text(out, e.state.id);
  out += ",\"name\":";
  write_opt_text(out, e.state.name);
  out += ",\"held_locks\":[";
  // Sorted and without duplicates, on a copy as the entry is const: locks "b", "a", "b" are
  // written as "a", "b", so their order alone never makes `worth_saving` true.
  std::vector<std::string> locks = e.state.held_locks;
  std::sort(locks.begin(), locks.end());
  locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
  for (std::size_t i = 0; i < locks.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, locks[i]);
  }
  out += ']';
  if (e.state.declared) {
    out += ",\"declared\":{\"participant\":";
    json::write_string(out, e.state.declared->participant);
    out += ",\"key\":";
    json::write_string(out, e.state.declared->key);
    out += ",\"since\":" + std::to_string(e.state.declared->since) + "}";
  }
  out += "},\"last_seen_ms\":" + std::to_string(e.last_seen_ms) + ",\"tools_seen\":";
  write_opt_text(out, e.tools_seen);
  out += '}';
}

json::JResult<SessionEntry> read_entry(json::In in) {
  SessionEntry e;
  ORV_TRY(json::read_struct(in, "PersistedSession",
                            {json::req("state", e.state), json::req("last_seen_ms", e.last_seen_ms),
                             json::opt("tools_seen", e.tools_seen)}));
  return e;
}

}  // namespace

std::string session_table_key(std::string_view principal_id, std::string_view session_id) {
  std::string key(principal_id);
  key += ':';
  key += session_id;
  return key;
}

void expire_sessions(SessionTable& table, std::int64_t now_ms) {
  std::erase_if(table, [&](const auto& kv) { return expired(kv.second, now_ms); });
}

void evict_sessions(SessionTable& table) {
  if (table.size() <= kMaxSessions) return;
  auto oldest = table.end();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first.starts_with(kImplicitPrefix)) continue;
    // The end iterator stands for "none yet". On equal times the strict comparison keeps the first
    // in key order, and when all keys are implicit nothing is erased, even above the limit.
    if (oldest == table.end() || it->second.last_seen_ms < oldest->second.last_seen_ms) oldest = it;
  }
  if (oldest != table.end()) table.erase(oldest);
}

bool worth_saving(const SessionEntry& before, const SessionEntry& now) {
  if (age_ms(now.last_seen_ms, before.last_seen_ms) >= kLastSeenSlackMs) return true;
  SessionEntry same_time = now;
  // With the times made equal, a smaller step of the clock does not show in the texts: 3,599,999
  // ms later with the same state gives false, 3,600,000 has already returned true.
  same_time.last_seen_ms = before.last_seen_ms;
  std::string a, b;
  write_entry(a, before);
  write_entry(b, same_time);
  return a != b;
}

std::string sessions_text(const SessionTable& table) {
  std::string out = "{";
  bool first = true;
  // The map iterates in key order, so equal tables give the same text.
  for (const auto& [key, entry] : table) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, key);
    out += ':';
    write_entry(out, entry);
  }
  out += '}';
  return out;
}

void save_sessions(const fsys::path& data_dir, const SessionTable& table, std::ostream& err) {
  if (auto w = write_file_through_tmp(data_dir, kSessionsFile, sessions_text(table)); !w.ok())
    err << "orvane-runner: session persistence FAILED: " << w.error().text << "\n" << std::flush;
}

SessionTable load_sessions(const fsys::path& data_dir, std::int64_t now_ms, std::ostream& err) {
  SessionTable table;
  std::ifstream in(data_dir / kSessionsFile, std::ios::binary);
  if (!in) return table;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return table;
  auto doc = json::parse_doc(text.str());
  if (!doc.ok() || doc->kind != json::Kind::Object) return table;
  for (const auto& member : doc->members) {
    auto entry = read_entry(json::In(member.value));
    if (!entry.ok()) {
      // One bad entry costs that session, not every client's.
      err << "orvane-runner: MCP session " << json::write(json::Value(member.key))
          << " skipped: " << entry.error().message << "\n" << std::flush;
      continue;
    }
    // A key written twice keeps its first entry.
    if (!expired(*entry, now_ms)) table.emplace(member.key, std::move(entry).value());
  }
  return table;
}

}  // namespace orvane::runner
