/*
 * Brings a JSON import file into the store, with every check run before the first write. The text
 * goes through read_whole and parse_import_file to run_import, which validates the whole tree,
 * writes participants, group and lists, and leaves the items to Writer. Writer walks each tree
 * from the top, handing a new item's id down to its children and adding to the same ImportCounts
 * that run_import returns. import_command runs all of this as one atomic store operation under the
 * chosen author, then prints the counts.
 */
#include "cli/import.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <unistd.h>

#include "base/text.h"
#include "common/store_open.h"
#include "common/terminal_text.h"
#include "model/base_fields.h"
#include "store/caller.h"
#include "store/caller_binding.h"
#include "store/items/create.h"
#include "store/items/field_edits.h"
#include "store/items/lists.h"
#include "store/people/participants.h"
#include "store/items/web_links.h"

namespace orvane::runner {

namespace {

constexpr std::string_view kTwice = "nothing imported (importing twice would duplicate every item)";

using Ids = std::map<std::string, std::string, std::less<>>;

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

std::string too_large(const std::string& shown) {
  // The shift turns bytes into MiB: a limit of 8 << 20 bytes prints as 8.
  return shown + ": larger than the " + std::to_string(kImportFileLimit >> 20) + " MiB an import file may hold";
}

// The whole file, or the system's description of why it cannot be read.
// Past the limit nothing more is read: a file of that size would take the
// store's writing of it far past the memory a command may take.
TextResult<std::string> read_whole(const std::filesystem::path& path) {
  const std::string shown = path.string();
  int fd = ::open(shown.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(shown + ": " + std::strerror(errno));
  struct stat st {};
  // Only a regular file states its size up front. A pipe, or a file whose fstat failed, goes on to
  // the loop below, which keeps the limit by itself.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kImportFileLimit) {
    ::close(fd);
    return failure(too_large(shown));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    // Tested before each read, so the text passes the limit by at most one 64 KiB buffer. It also
    // catches a file that grew after fstat; a file of exactly the limit is accepted.
    if (text.size() > kImportFileLimit) {
      ::close(fd);
      return failure(too_large(shown));
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return failure(shown + ": " + std::strerror(e));
    }
    break;
  }
  ::close(fd);
  // Checked on the whole text, since a multi-byte character may be split between two reads.
  if (!valid_utf8(text)) return failure(shown + ": stream did not contain valid UTF-8");
  return text;
}

// Holds only references, so the store, both maps and the counts must outlive it. Both maps must be
// filled before the first call of entry.
struct Writer {
  Store& store;
  const Ids& declared;  // by trimmed name
  const Ids& stored;    // by the name as stored
  ImportCounts& counts;

  // As validate_entry matched it: a declared name, trimmed, else a stored
  // participant's name exactly as written.
  TextResult<std::string> assignee_id(const ImportEntry& e) const {
    // The declared names come first, so they win over a stored participant of the same name. With
    // "bot" declared, " bot " finds it; a merely stored "bot" is found only by "bot" without the
    // blanks.
    if (auto d = declared.find(trimmed(*e.assignee)); d != declared.end()) return d->second;
    if (auto s = stored.find(*e.assignee); s != stored.end()) return s->second;
    return failure(terminal_text(e.title) + ": unknown assignee " + terminal_text(*e.assignee) +
                   " (declare it in participants)");
  }

  // Writes one entry, then its children, since a child needs the id of the item above it. For a
  // project P holding task A, which holds task B, A gets project P and no parent, while B gets
  // project P and parent A. The first failure ends the walk and undoes nothing itself.
  TextResult<> entry(const ImportEntry& e, const std::string& list, const std::optional<std::string>& project,
                     const std::optional<std::string>& parent) {
    auto refused = [&](const Error& err) { return failure(terminal_text(e.title) + ": " + err.message()); };
    ORV_ASSIGN(ItemType type, entry_item_type(e));
    BaseFields f;
    f.title = trimmed(e.title);
    f.list = list;
    if (e.description && !is_blank(*e.description)) f.description = e.description;
    // value() is taken without a test because validate_entry has already refused a priority that
    // does not parse.
    if (e.priority) f.priority = priority_from_str(*e.priority).value();
    if (project) f.projects = {*project};
    f.parent = parent;
    f.tags = e.tags;
    f.due = e.due;
    if (e.assignee) {
      ORV_ASSIGN(std::string who, assignee_id(e));
      f.assignee = std::move(who);
    }
    f.estimated_minutes = e.estimated_minutes;

    auto id = create::create_item_with(store, type, f);
    if (!id.ok()) return refused(id.error());
    if (e.recurrence) {
      // The recurrence and the links are stored against an existing item's id, so they can only
      // follow its creation.
      auto r = field_edits::set_field_one(store, id.value(), "recurrence", e.recurrence->to_json());
      if (!r.ok()) return refused(r.error());
    }
    for (const ImportLink& l : e.links) {
      auto r = web_links::add_web_link(store, id.value(), l.url,
                                       l.title ? std::optional<std::string_view>(*l.title) : std::nullopt);
      if (!r.ok()) return refused(r.error());
    }
    // Counted after the entry's own writes have succeeded and before its children are written.
    ++(type == ItemType::Project ? counts.projects : counts.items);
    for (const ImportEntry& child : e.children) {
      if (type == ItemType::Project) {
        ORV_TRY(entry(child, list, id.value(), std::nullopt));
      } else {
        ORV_TRY(entry(child, list, project, id.value()));
      }
    }
    return {};
  }
};

// What the store would refuse half-way through the writes, checked by its
// own rules before the first write: the group and list names, the tags and
// the link addresses.
TextResult<> precheck_entry(const ImportEntry& e) {
  for (const std::string& t : e.tags)
    if (auto r = store::normalize_tag(t); !r.ok())
      return failure(terminal_text(e.title) + ": " + r.error().message());
  for (const ImportLink& l : e.links)
    if (auto r = web_links::check_web_link(l.url); !r.ok())
      return failure(terminal_text(e.title) + ": " + r.error().message());
  // Children are covered to any depth, so a bad tag deep in the tree is still found before the
  // first write.
  for (const ImportEntry& c : e.children) ORV_TRY(precheck_entry(c));
  return {};
}

TextResult<> precheck_name(std::string_view name) {
  // A name of nothing but white space counts as empty.
  if (trim_white_space(name).empty()) return failure(store::invalid("name", "empty name").message());
  return {};
}

}  // namespace

TextResult<ImportFile> parse_import_file(std::string_view text) {
  auto f = json::read_text<ImportFile>(text);
  if (!f.ok()) return failure("import file: " + f.error().message);
  // The format must match exactly, so a file with the right shape but another format text is still
  // refused.
  if (f.value().format != kImportFormat)
    return failure("import file: format " + terminal_text(f.value().format) + ", expected " +
                   std::string(kImportFormat));
  return std::move(f).value();
}

TextResult<ItemType> entry_item_type(const ImportEntry& entry) {
  // The comparison is case-sensitive: "Task" is refused, while a missing type gives a task.
  if (!entry.type || *entry.type == "task") return ItemType::Task;
  if (*entry.type == "project") return ItemType::Project;
  return failure(terminal_text(entry.title) + ": type " + terminal_text(*entry.type) + " (task or project expected)");
}

// Checks an entry before its children and stops at the first failure. Writer relies on this having
// passed for the type, the priority and the assignee.
TextResult<> validate_entry(const ImportEntry& e, bool inside_project, const std::set<std::string>& declared,
                            const std::vector<std::string>& existing) {
  ORV_ASSIGN(ItemType type, entry_item_type(e));
  const bool project = type == ItemType::Project;
  if (project && inside_project) return failure(terminal_text(e.title) + ": a project cannot be in a project");
  if (is_blank(e.title)) return failure("an item has an empty title");
  if (e.priority) {
    auto p = priority_from_str(*e.priority);
    if (!p.ok()) return failure(terminal_text(e.title) + ": " + p.error().message());
  }
  if (e.recurrence) {
    if (auto m = e.recurrence->validate()) return failure(terminal_text(e.title) + ": recurrence: " + *m);
  }
  if (project && e.estimated_minutes) return failure(terminal_text(e.title) + ": a project has no estimate");
  if (e.assignee) {
    const std::string name = trimmed(*e.assignee);
    bool known = declared.count(name) > 0;
    // Compared untrimmed, as assignee_id does when writing; the two must agree, or a name accepted
    // here would be refused halfway through the writes.
    for (const std::string& x : existing) known = known || x == *e.assignee;
    if (!known)
      return failure(terminal_text(e.title) + ": unknown assignee " + terminal_text(*e.assignee) +
                     " (declare it in participants)");
  }
  // Once true, the flag stays true for everything below, so a project under a task that is itself
  // in a project is refused too.
  for (const ImportEntry& child : e.children) ORV_TRY(validate_entry(child, inside_project || project, declared, existing));
  return {};
}

// Runs in two halves, checks and then writes. A store call can still fail in the second half, and
// the function then returns without undoing earlier writes, so a caller that needs all or nothing
// must wrap it in an atomic operation, as import_command does.
TextResult<ImportCounts> run_import(Store& store, const ImportFile& file) {
  // Nothing is written before every check below has passed.
  if (file.group) {
    const std::string wanted = trimmed(*file.group);
    // With a group, only the group's name is compared, because the lists go into that new group.
    // Without one, each list's name is compared with the lists already stored. Both sides are
    // trimmed, so "Home " clashes with "Home".
    for (const ListGroup& g : lists::list_groups(store))
      if (trimmed(g.name) == wanted)
        return failure("a list group named " + terminal_text(*file.group) + " already exists: " +
                       std::string(kTwice));
  } else {
    const auto existing = lists::list_lists(store);
    for (const ImportList& l : file.lists) {
      const std::string wanted = trimmed(l.name);
      for (const ItemList& x : existing)
        if (trimmed(x.name) == wanted)
          return failure("a list named " + terminal_text(l.name) + " already exists: " + std::string(kTwice));
    }
  }

  std::map<std::string, ParticipantType> declared;
  for (const ImportParticipant& p : file.participants) {
    auto type = participant_type_from_str(p.type);
    if (!type.ok()) return failure("participant " + terminal_text(p.name) + ": " + type.error().message());
    const std::string name = trimmed(p.name);
    if (name.empty()) return failure("a participant has an empty name");
    // Names that are equal after trimming become one participant, and the last type given wins.
    declared[name] = type.value();
  }
  std::set<std::string> declared_names;
  for (const auto& [name, type] : declared) declared_names.insert(name);

  // Read before any participant is written, so validation and the later id lookup work from the
  // same names.
  const std::vector<Participant> stored = participants::list_participants(store);
  std::vector<std::string> existing_names;
  for (const Participant& p : stored) existing_names.push_back(p.name);

  for (const ImportList& l : file.lists)
    for (const ImportEntry& e : l.items) ORV_TRY(validate_entry(e, false, declared_names, existing_names));

  if (file.group) ORV_TRY(precheck_name(*file.group));
  for (const ImportList& l : file.lists) {
    ORV_TRY(precheck_name(l.name));
    for (const ImportEntry& e : l.items) ORV_TRY(precheck_entry(e));
  }

  ImportCounts counts;
  Ids declared_ids, stored_ids;
  for (const auto& [name, type] : declared) {
    auto id = participants::ensure_service_participant(store, type, name);
    if (!id.ok()) return failure(id.error().message());
    ++counts.participants;
    declared_ids[name] = id.value();
  }
  // emplace keeps the first id when two stored participants share a name.
  for (const Participant& p : stored) stored_ids.emplace(p.name, p.id);

  std::optional<std::string> group;
  if (file.group) {
    auto id = lists::create_group(store, *file.group);
    if (!id.ok()) return failure(id.error().message());
    group = id.value();
  }
  Writer writer{store, declared_ids, stored_ids, counts};
  for (const ImportList& l : file.lists) {
    auto id = lists::create_list(store, l.name, l.color,
                                 group ? std::optional<std::string_view>(*group) : std::nullopt);
    if (!id.ok()) return failure(id.error().message());
    ++counts.lists;
    // Top-level entries start with neither project nor parent.
    for (const ImportEntry& e : l.items) ORV_TRY(writer.entry(e, id.value(), std::nullopt, std::nullopt));
  }
  return counts;
}

TextResult<> import_command(const std::filesystem::path& path, const std::optional<std::string>& as,
                            std::ostream& out) {
  // The file's text goes once parsed: the writes that follow take far more.
  auto parsed = [&]() -> TextResult<ImportFile> {
    ORV_ASSIGN(std::string text, read_whole(path));
    return parse_import_file(text);
  }();
  if (!parsed.ok()) return std::move(parsed).failure();
  ImportFile file = std::move(parsed).value();
  // Opened only after the file has parsed, so an unreadable or malformed file fails without
  // touching the store.
  ORV_ASSIGN(RunnerContext ctx, open_runner_store("import"));
  Store& store = *ctx.store;
  Caller caller;
  if (as) {
    auto p = participants::require_participant(store, *as);
    if (!p.ok()) {
      ctx.release();
      return failure(p.error().message());
    }
    // A service's facts count as its own word (the bridge's markers): only
    // the runner that runs it writes as it.
    if (p->type == ParticipantType::Service) {
      ctx.release();
      return failure(p->name + " is a service: only its own runner writes as it; nothing imported");
    }
    caller.set_author(*as);
  }
  // One operation, so the journal takes the whole import in one append (one
  // flush, not one per entry) and a step refused late leaves nothing behind.
  auto counts = [&]() -> TextResult<ImportCounts> {
    // Binds the author for the lambda's scope; the binding therefore ends before ctx.release()
    // below.
    auto bound = store.acting(caller);
    // Carries run_import's own failure text out past atomically, whose callback can only return an
    // Error.
    std::optional<Failure> refused;
    auto done = store.atomically([&]() -> Result<ImportCounts> {
      auto c = run_import(store, file);
      // The entries are in the store now; dropped before the one append,
      // which is when the import holds the most.
      std::vector<ImportList>().swap(file.lists);
      if (c.ok()) return c.value();
      refused = std::move(c).error();
      return Error::invalid_value("import", refused->text);
    });
    if (refused) return Fail<Failure>{std::move(*refused)};
    // Reached when run_import succeeded but the store's operation itself failed.
    if (!done.ok()) return failure(done.error().message());
    return done.value();
  }();
  ctx.release();
  if (!counts.ok()) return std::move(counts).failure();
  const ImportCounts& c = counts.value();
  // A full line reads "Imported into the group Home: 1 participant(s), 2 list(s), 0 project(s), 5
  // item(s)."
  out << "Imported" << (file.group ? " into the group " + terminal_text(*file.group) : std::string()) << ": "
      << c.participants
      << " participant(s), " << c.lists << " list(s), " << c.projects << " project(s), " << c.items << " item(s).\n";
  return {};
}

}  // namespace orvane::runner
