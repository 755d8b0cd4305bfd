// The test that lets a kept what's-next answer be rebuilt only at the
// rows a write can reach.
#include "store/serving/feed_update.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/parallel.h"
#include "store/entities.h"
#include "store/index.h"
#include "store/system.h"
#include "store/time/series.h"

namespace orvane::serving {

namespace {

// Attributes whose facts an item's own row reads and no other row does.
// "kind" and "type" only as the item is made: a type written later may
// turn it into a container.
// "archived" too: what it moves for others (a milestone's state through
// its live children, rows waiting on it) is followed as for a status.
constexpr std::array<std::string_view, 23> kOwnAttributes = {
    "archived",  "assignee",  "available",  "color",       "deleted",    "description", "due",
    "estimated_minutes", "executor", "last_run", "list", "lock_by", "lock_session", "lock_until",
    "priority",  "prompt",    "run_usage",  "smart_next",  "snooze",     "source",      "source_url",
    "status",    "title"};
constexpr std::array<std::string_view, 3> kOwnPrefixes = {"context/", "order/", "tag/"};
// What names the item before this one in its series: its series is found
// by walking them back.
constexpr std::array<std::string_view, 2> kChainAttributes = {"instance_of", "previous"};
// What a lock and its release write.
constexpr std::array<std::string_view, 4> kLockAttributes = {"lock_by", "lock_session", "lock_until", "run_usage"};
// What makes an item one of a series or a goal's instance, and what picks
// the occurrence a series serves among its items (with their state and
// making): no other item of the series reads the item's lock.
constexpr std::array<std::string_view, 6> kSeriesAttributes = {"instance_of", "occurrence", "occurrence_start",
                                                               "previous",    "recurrence", "series_prior"};
constexpr std::array<std::string_view, 1> kSeriesPrefixes = {"completion/"};
// Relations whose other end shows them in its row (or, for a blocker,
// whose state this item's row reads), named by the attribute's rest or by
// its value.
constexpr std::array<std::string_view, 2> kRelationPrefixes = {"blocked_by/", "related_to/"};
// What an item's place in the tree is made of: a child's rank reads its
// parents' (whether one is a milestone of a release in progress).
constexpr std::array<std::string_view, 4> kTreeAttributes = {"deleted", "kind", "parent", "type"};
// What no row reads of a list, a group of lists or a container: a row
// shows its list's id, live or not (but for the system list's, whose items
// are never served), and no context (the feed is listed without the
// reader's contexts, its rows show none), so no context value either.
constexpr std::array<std::string_view, 5> kListAttributes = {"color", "deleted", "group", "name", "order"};
// What no row reads of a participant: its current context values (what
// set_context writes for an agent), the view its heartbeat serves, how
// it looks, what it can do, whether it is archived.
constexpr std::array<std::string_view, 4> kParticipantUnread = {"archived", "avatar", "color", "heartbeat_view"};
constexpr std::array<std::string_view, 2> kParticipantUnreadPrefixes = {"capability/", "current_context/"};
constexpr std::array<std::string_view, 2> kContainerAttributes = {"color", "title"};
// What no row reads of a session (its label, its client's surface, its
// key): what an agent's first calls and name_session write. Nor the
// occurrence of a series each item was served at, which a lock notes for
// the session's own closing calls: which occurrence is served is read from
// the items.
constexpr std::array<std::string_view, 4> kSessionAttributes = {"key", "kind", "label", "surface"};
constexpr std::array<std::string_view, 1> kSessionPrefixes = {"served:"};

// A kept answer follows at least this many entities written and rows built
// again, and more up to a share of its rows (most_followed).
constexpr std::size_t kFewestFollowed = 256;
constexpr std::size_t kFollowedShare = 8;
// How far up a chain of milestones a child's state is followed.
constexpr std::size_t kMostMilestones = 16;
// Below this many facts a scan of the log is not worth a thread.
constexpr std::size_t kMinScan = 1 << 16;

// Whether `a` of `id` says otherwise than with the log's first `facts`
// facts: its winner's value or who wrote it (a bridge's kind of an item
// is read by its writer).
bool winner_moved(const FactLog& log, std::string_view id, std::string_view a, std::size_t facts) {
  const Fact* before = nullptr;
  const FactLog::FactRange all = log.facts_of(id);
  for (auto it = all.begin(); it != all.end(); ++it)
    if (it.position() < facts && std::string_view(it->a) == a && (!before || it->beats(*before))) before = &*it;
  const Fact* now = log.winner(id, a);
  if (!before || !now) return before != now;
  return !(before->by == now->by && json::equal(before->v, now->v));
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view a) {
  return std::find(set.begin(), set.end(), a) != set.end();
}

template <std::size_t N>
bool under_one_of(const std::array<std::string_view, N>& prefixes, std::string_view a) {
  return std::any_of(prefixes.begin(), prefixes.end(), [a](std::string_view p) { return a.starts_with(p); });
}

bool own_attribute(std::string_view a) { return one_of(kOwnAttributes, a) || under_one_of(kOwnPrefixes, a); }

// A container whose own facts alone give its state: no row of it is ever
// served, so what it shows of its items moves no row. A milestone's status
// comes from its children.
bool plain_container(const Store& store, std::string_view id) {
  if (!entities::is_item(store, id)) return false;
  const ItemType t = entities::type_of(store, id);
  return is_container_type(t) && t != ItemType::Milestone;
}

// One touched entity, what the batch wrote to it, and how many of its
// facts came with the batch.
struct Touched {
  std::string id;
  std::vector<std::string_view> attrs;
  std::size_t facts = 0;
};

class Reach {
 public:
  Reach(const Store& store, const Index& before, const Index& now, std::size_t most, std::size_t kept_facts)
      : store_(store), before_(before), now_(now), most_(most), kept_facts_(kept_facts) {}

  // The row of `id` when it can be one: an item of work.
  void row(std::string_view id) {
    if (!entities::is_item(store_, id) || is_container_type(entities::type_of(store_, id))) return;
    if (seen_.emplace(id).second) rows_.emplace_back(id);
  }
  // The rows of the items that show `id` in their relations, in the
  // answer's read model or now.
  void pointing_at(std::string_view id) {
    for (const Index* index : {&before_, &now_}) {
      for (const std::string& other : index->blocked_items(id)) row(other);
      for (const std::string& other : index->implementation_blocks(id)) row(other);
      for (const std::string& other : index->related_from(id)) row(other);
      for (const std::string& other : index->duplicates(id)) row(other);
    }
  }
  // A milestone's status follows its children: the rows that wait on it
  // and on the milestones above it, through every parent each one had (a
  // move leaves its old parents' state too). False past a deep chain.
  bool milestone_up(std::string_view id) {
    std::vector<std::string> up{std::string(id)};
    for (std::size_t at = 0; at < up.size(); ++at) {
      const std::string m = up[at];
      if (!entities::is_item(store_, m) || entities::type_of(store_, m) != ItemType::Milestone) continue;
      if (up.size() > kMostMilestones) return false;
      pointing_at(m);
      for (std::string_view p : entities::texts_ever(store_, m, "parent"))
        if (!p.empty() && std::find(up.begin(), up.end(), p) == up.end()) up.emplace_back(p);
    }
    return true;
  }
  // An item of work written to: its own row and the rows of its
  // relations' other ends; false when the write may move other rows.
  bool item(const Touched& t, bool made) {
    const std::string& id = t.id;
    row(id);
    // A place in the tree changed under children moves their ranks.
    if (tree_written(t) && !subtree(id)) return false;
    const bool locked = std::all_of(t.attrs.begin(), t.attrs.end(),
                                    [](std::string_view a) { return one_of(kLockAttributes, a); });
    bool in_series = false;
    for (const Fact& f : store_.log().facts_of(id)) {
      const std::string_view a = f.a;
      if (a == "kind" || a == "type") continue;
      if (own_attribute(a)) continue;
      // A lock moves no other row of its series; any other write may move
      // which of its items is served.
      if (one_of(kSeriesAttributes, a) || under_one_of(kSeriesPrefixes, a)) {
        in_series = in_series || !locked;
        continue;
      }
      if (auto p = std::find_if(kRelationPrefixes.begin(), kRelationPrefixes.end(),
                                [a](std::string_view p) { return a.starts_with(p); });
          p != kRelationPrefixes.end()) {
        row(a.substr(p->size()));
        continue;
      }
      if (a.starts_with("project/")) {
        // No row reads a project that is no item yet; made, it builds this
        // row again.
        const std::string_view project = a.substr(8);
        if (entities::is_item(store_, project) && !plain_container(store_, project)) return false;
        continue;
      }
      // The goals it names are followed for every touched entity; only a
      // goal's own row reads its rule.
      if (a == "goal_of" || a == "frequency") continue;
      if (a == "parent" || a == "duplicate_of") {
        if (f.v.is_null()) continue;
        const std::optional<std::string_view> to = f.v.view();
        if (!to) return false;
        if (to->empty()) continue;
        row(*to);
        if (a == "parent" && !milestone_up(*to)) return false;
        continue;
      }
      return false;
    }
    pointing_at(id);
    if (in_series && !series_of(t, made)) return false;
    return rows_.size() <= most_;
  }
  // An item of a series written to: which of the series' items is served
  // reads their state, rules, ranks and makings, so the series is noted
  // and its open items' rows are built again (series_rows). False when the
  // write moved the item to another series (or the items after it), as a
  // link back written otherwise than it stood does.
  bool series_of(const Touched& t, bool made) {
    // Made with the write, it had no series to leave. A template named
    // is read from any of its facts, not only the winner.
    auto written = [&t](std::string_view a) { return std::find(t.attrs.begin(), t.attrs.end(), a) != t.attrs.end(); };
    const bool relinked =
        written("instance_of") || (written("previous") && winner_moved(store_.log(), t.id, "previous", kept_facts_));
    if (relinked && !made) return false;
    // Without series_key's test of the item's own attributes: the series
    // it was of, had it none now.
    series_.insert(series::series_root(store_, t.id));
    return true;
  }
  // The rows of the open items of the series noted that have a rule, the
  // ones the served occurrence is chosen among (series::served_occurrences):
  // the one the answer holds and the one it may hold now.
  bool series_rows() {
    if (series_.empty()) return true;
    const std::string_view attrs[] = {"recurrence"};
    const FactLog& log = store_.log();
    std::unordered_set<std::string_view> met;
    for (const std::uint32_t at : log.positions_of(attrs)) {
      const std::string_view e = log.at(at).e;
      if (!met.insert(e).second) continue;
      const std::optional<StatusGroup> group = now_.live_group(e);
      if (!group || *group == StatusGroup::Closed || !series::recurrence_of(store_, e)) continue;
      const std::optional<std::string> key = series::series_key(store_, e);
      if (!key || !series_.contains(*key)) continue;
      row(e);
      if (rows_.size() > most_) return false;
    }
    return true;
  }
  static bool tree_written(const Touched& t) {
    return std::any_of(t.attrs.begin(), t.attrs.end(), [](std::string_view a) { return one_of(kTreeAttributes, a); });
  }
  // The tree changed above what lies under `id`: a child's rank reads the
  // tree above it (whether an ancestor is a milestone of a release in
  // progress), as may its state. The rows of all that lies under it, in
  // the answer's read model or now, and of what waits on those; false past
  // most_.
  bool subtree(std::string_view id) {
    std::vector<std::string> under{std::string(id)};
    std::unordered_set<std::string> met{std::string(id)};
    for (std::size_t at = 0; at < under.size(); ++at) {
      const std::string e = under[at];
      for (const Index* index : {&before_, &now_})
        for (const std::string& child : index->children_of(e)) {
          if (!met.insert(child).second) continue;
          if (under.size() > most_) return false;
          under.push_back(child);
        }
      if (at == 0) continue;
      row(e);
      pointing_at(e);
    }
    return rows_.size() <= most_;
  }
  // The rows a container names in its relations, which show it (a
  // blocker's row lists what waits on it).
  void named_by(std::string_view id) {
    for (const Fact& f : store_.log().facts_of(id)) {
      const std::string_view a = f.a;
      for (std::string_view p : kRelationPrefixes)
        if (a.starts_with(p)) row(a.substr(p.size()));
      if (a == "duplicate_of")
        if (const std::optional<std::string_view> to = f.v.view(); to && !to->empty()) row(*to);
    }
  }
  // The items above `id`, through every parent it had: a row lists its
  // children, and a milestone's state follows them. False past a deep
  // chain.
  bool parents_up(std::string_view id) {
    for (std::string_view p : entities::texts_ever(store_, id, "parent")) {
      if (p.empty()) continue;
      row(p);
      if (!milestone_up(p)) return false;
    }
    return rows_.size() <= most_;
  }
  // A container's place in the tree or its life changed: the rows under
  // it, of the items above it (and its own, a milestone's), of what waits
  // on it or it names in its relations and, deleted, of its members, whose
  // project no longer lives.
  bool container_moved(const Touched& t) {
    if (!subtree(t.id) || !milestone_up(t.id) || !parents_up(t.id)) return false;
    pointing_at(t.id);
    named_by(t.id);
    if (std::find(t.attrs.begin(), t.attrs.end(), "deleted") != t.attrs.end() && !prefix_changed(t.id)) return false;
    return rows_.size() <= most_;
  }
  // A participant whose type or name changed, or who is new: a fact's
  // writer's type and name are read where the fact is (a bridge's
  // description, a person's verdict), so the rows of the items `who` wrote
  // to, and of those its comments are on. False when it wrote to anything
  // else but sessions and itself, or to too many.
  bool written_by(std::string_view who) {
    Sym by;
    if (!Sym::find(who, by)) return true;
    const FactLog& log = store_.log();
    const std::size_t n = log.size();
    const std::size_t count = parallel::parts_for(n, kMinScan);
    std::vector<std::vector<Sym>> found(count);
    parallel::for_parts(n, count, [&](std::size_t part, std::size_t begin, std::size_t end) {
      std::vector<Sym>& mine = found[part];
      for (std::size_t i = begin; i < end; ++i) {
        const Fact& f = log.at(i);
        if (f.by == by && (mine.empty() || !(mine.back() == f.e)) && mine.size() <= most_ * 4) mine.push_back(f.e);
      }
    });
    std::vector<std::string_view> wrote;
    std::unordered_set<std::string_view> met;
    for (const auto& part : found) {
      if (part.size() > most_ * 4) return false;
      for (const Sym& e : part)
        if (met.insert(e.view()).second) {
          if (wrote.size() >= most_) return false;
          wrote.push_back(e.view());
        }
    }
    for (const std::string_view e : wrote) {
      if (e == who) continue;
      const std::optional<std::string> kind = entities::kind_of(store_, e);
      if (!kind) return false;
      if (*kind == "item") {
        if (is_container_type(entities::type_of(store_, e))) return false;
        row(e);
      } else if (*kind == "comment") {
        comment(e);
      } else if (*kind != "session") {
        return false;
      }
    }
    return rows_.size() <= most_;
  }
  // The entities that ever named `id` as a project.
  std::vector<std::string_view> members(std::string_view id) const {
    return entities::holders_ever(store_, "project/" + std::string(id));
  }
  // The rows of the items that ever named `list` as their list.
  bool in_list(std::string_view list) {
    const std::string_view attrs[] = {"list"};
    for (const std::uint32_t at : store_.log().positions_of(attrs)) {
      const Fact& f = store_.log().at(at);
      if (auto v = f.v.view(); v && *v == list) {
        row(f.e);
        if (rows_.size() > most_) return false;
      }
    }
    return true;
  }
  // A project's prefix: its members' codes show it.
  bool prefix_changed(std::string_view id) {
    for (std::string_view e : members(id)) row(e);
    return rows_.size() <= most_;
  }
  // A container made: the rows of the items that named it before it was
  // (a peer's written earlier) as their project, found by the log's
  // attribute, and of all that lies under it, and of those that wait on
  // it.
  bool container_made(std::string_view id) {
    for (std::string_view e : members(id)) {
      row(e);
      if (!subtree(e)) return false;
    }
    if (!subtree(id)) return false;
    // A parent milestone's state follows it.
    if (!parents_up(id)) return false;
    pointing_at(id);
    named_by(id);
    return rows_.size() <= most_;
  }
  // An item's type rewritten: its type decides whether it is served, its
  // status's words, a ticket's refinement, a milestone's state from its
  // children and, for what lies under it, a release in progress above.
  // Its own row, dropped when it turns into a container, and what any
  // write to it reaches: the rows under it ("type" is a tree attribute),
  // of what waits on it and on the milestones above it. False when one of
  // its facts is no item of work's: a project's prefix, which its
  // members' codes show only while it is a project, among them.
  bool retyped(const Touched& t) {
    if (seen_.emplace(t.id).second) rows_.push_back(t.id);
    return item(t, false);
  }
  // Whatever its kind, an entity that names a goal counts for it: the
  // rows of each goal it ever named.
  void goals_named(std::string_view id) {
    for (std::string_view goal : entities::texts_ever(store_, id, "goal_of"))
      if (!goal.empty()) row(goal);
  }
  // A comment: its item's row, each item it was ever on.
  void comment(std::string_view id) {
    for (std::string_view on : entities::texts_ever(store_, id, "item")) row(on);
  }
  std::vector<std::string> take() { return std::move(rows_); }

 private:
  const Store& store_;
  const Index& before_;
  const Index& now_;
  const std::size_t most_;
  const std::size_t kept_facts_;
  std::vector<std::string> rows_;
  // The series whose open items are built again.
  std::unordered_set<std::string> series_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

bool is_container_type(ItemType t) {
  return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release || t == ItemType::Feature;
}

std::size_t most_followed(std::size_t answer_rows) { return std::max(kFewestFollowed, answer_rows / kFollowedShare); }

std::optional<RowsToBuild> rows_touched(const Store& store, const KeptFeed& kept, std::size_t most) {
  const FactLog& log = store.log();
  // Facts appended since, some perhaps taken back: the facts the answer
  // was built on stand as they were.
  if (!kept.snapshot || !log.appended_since(kept.version, kept.facts)) return std::nullopt;
  std::vector<Touched> touched;
  std::unordered_map<std::uint32_t, std::size_t> touched_at;
  for (std::size_t at = kept.facts; at < log.size(); ++at) {
    const Fact& f = log.at(at);
    const std::string_view e = f.e, a = f.a;
    auto [place, fresh] = touched_at.try_emplace(f.e.id(), touched.size());
    if (fresh) {
      // A write that touches many entities is no write to follow row by row.
      if (touched.size() >= most) return std::nullopt;
      touched.push_back(Touched{std::string(e), {}, 0});
    }
    Touched* it = &touched[place->second];
    ++it->facts;
    if (std::find(it->attrs.begin(), it->attrs.end(), a) == it->attrs.end()) it->attrs.push_back(a);
  }
  const auto now_index = store.index();
  Reach reach(store, *kept.snapshot, *now_index, most, kept.facts);
  std::unordered_set<std::string_view> made_items;
  RowsToBuild out;
  auto only = [](const Touched& t, auto&& allowed) {
    return std::all_of(t.attrs.begin(), t.attrs.end(), allowed);
  };
  for (const Touched& t : touched) {
    std::size_t facts = 0;
    for ([[maybe_unused]] const Fact& f : log.facts_of(t.id)) ++facts;
    const bool made = facts == t.facts;
    const std::optional<std::string> kind = entities::kind_of(store, t.id);
    if (!kind) return std::nullopt;
    if (made && *kind == "item") made_items.insert(t.id);
    // A kind written to an entity that stood already could change what it
    // is to the rows around it, unless it says what it said (a session's
    // kind is written again with each occurrence served); an item's type
    // and a participant's are followed below.
    auto written = [&t](std::string_view attr) {
      return std::find(t.attrs.begin(), t.attrs.end(), attr) != t.attrs.end();
    };
    auto moved = [&](std::string_view attr) { return written(attr) && winner_moved(log, t.id, attr, kept.facts); };
    if (!made && (moved("kind") || (written("type") && *kind != "participant" && *kind != "item")))
      return std::nullopt;
    reach.goals_named(t.id);
    if (*kind == "item") {
      if (!made && written("type")) {
        if (!reach.retyped(t)) return std::nullopt;
        continue;
      }
      if (is_container_type(entities::type_of(store, t.id))) {
        if (made) {
          if (!reach.container_made(t.id)) return std::nullopt;
          // Its short code may lengthen its neighbours'.
          out.written.push_back(t.id);
        } else if (!only(t, [](std::string_view a) {
                     return one_of(kContainerAttributes, a) || a == "prefix" || a == "parent" || a == "deleted";
                   })) {
          return std::nullopt;
        } else if (written("prefix") && !reach.prefix_changed(t.id)) {
          return std::nullopt;
        } else if ((written("parent") || written("deleted")) && !reach.container_moved(t)) {
          return std::nullopt;
        }
        continue;
      }
      if (!reach.item(t, made)) return std::nullopt;
      out.written.push_back(t.id);
    } else if (*kind == "comment") {
      reach.comment(t.id);
    } else if (*kind == "list" || *kind == "group") {
      // Made, renamed, deleted or given context values: rows naming it
      // show its id as they did.
      if (!only(t, [made](std::string_view a) {
            return one_of(kListAttributes, a) || a.starts_with("context/") || (made && a == "kind");
          }))
        return std::nullopt;
      // The system list's items are never served: as it stops being a
      // live list, or becomes one again, they come and go.
      if (t.id == store::system::kSystemList && (written("deleted") || written("kind")) &&
          !reach.in_list(t.id))
        return std::nullopt;
    } else if (*kind == "participant") {
      // Its type and name give what the facts it wrote mean (the bridge's
      // descriptions, a person's verdict): written as they stood, nothing.
      // Whom an answer serves, a person or an agent, is in the answer's
      // key, so an answer is never followed across it. No row reads
      // whether a participant is deleted: its rows, assigned or written,
      // read its id.
      if (!only(t, [](std::string_view a) {
            return a == "name" || a == "type" || a == "kind" || a == "deleted" || one_of(kParticipantUnread, a) ||
                   under_one_of(kParticipantUnreadPrefixes, a);
          }))
        return std::nullopt;
      if ((made || moved("name") || moved("type")) && !reach.written_by(t.id)) return std::nullopt;
    } else if (*kind == "context" || *kind == "context_value") {
      // The feed is listed without the reader's contexts and its rows show
      // none: a context or a value made, renamed, deleted or made current
      // (a person's set_context) moves no row.
    } else if (*kind == "session") {
      if (!only(t, [](std::string_view a) {
            return one_of(kSessionAttributes, a) || under_one_of(kSessionPrefixes, a);
          }))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // An item made that others already named as the one before them (a
  // peer's facts come in any order) carries their series further back.
  if (!made_items.empty()) {
    for (const std::uint32_t at : log.positions_of(kChainAttributes))
      if (auto v = log.at(at).v.view(); v && made_items.contains(*v)) return std::nullopt;
  }
  if (!reach.series_rows()) return std::nullopt;
  out.rows = reach.take();
  if (out.rows.size() > most) return std::nullopt;
  return out;
}

}  // namespace orvane::serving
