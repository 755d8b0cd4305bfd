#include "tools/answers.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "base/parallel.h"
#include "base/pretty_text.h"
#include "base/spare_room.h"
#include "log/heap_room.h"
#include "model/json_extra.h"
#include "model/participant.h"
#include "store/features.h"
#include "tools/dispatch.h"

namespace orvane::tools {

namespace {

// The 40 summary keys in byte order, each with its field.
template <class F>
void summary_fields(const Item& it, F&& put) {
  put("archived", it.archived);
  put("assignee", it.assignee);
  put("available", it.available);
  put("blocked", it.blocked);
  put("blockers", it.blockers);
  put("color", it.color);
  put("created_at", it.created_at);
  put("custom_script", it.custom_script);
  put("estimated_minutes", it.estimated_minutes);
  put("executor", it.executor);
  put("failures_in_a_row", it.failures_in_a_row);
  put("frequency", it.frequency);
  put("goal", it.goal);
  put("goal_of", it.goal_of);
  put("id", it.id);
  put("list", it.list);
  put("lock", it.lock);
  put("next_run_at", it.next_run_at);
  put("open_decisions", it.open_decisions);
  put("priority", it.priority);
  put("progress", it.progress);
  put("projects", it.projects);
  put("recurrence", it.recurrence);
  put("refined", it.refined);
  put("refinement_gaps", it.refinement_gaps);
  put("relations", it.relations);
  put("retry_at", it.retry_at);
  put("short_id", it.short_id);
  put("smart_next", it.smart_next);
  put("snooze", it.snooze);
  put("source", it.source);
  put("source_url", it.source_url);
  put("status", it.status);
  put("tags", it.tags);
  put("title", it.title);
  put("type", it.type);
  put("updated_at", it.updated_at);
  put("url", it.url);
  put("web_links", it.web_links);
  put("when", it.when);
}

template <class T>
void write_field(std::string& out, const T& x);

// One object's text while it lives: the keys in the order put, which
// callers keep to byte order, as a tree writes them.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectText() { out_.push_back('}'); }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  template <class T>
  void operator()(std::string_view key, const T& field) {
    if (!first_) out_.push_back(',');
    first_ = false;
    json::write_string(out_, key);
    out_.push_back(':');
    write_field(out_, field);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_relations(std::string& out, const Relations& r) {
  ObjectText put(out);
  put("blocked_by", r.blocked_by);
  put("blocked_by_implementation", r.blocked_by_implementation);
  put("blocks", r.blocks);
  put("blocks_implementation", r.blocks_implementation);
  put("children", r.children);
  put("duplicate_of", r.duplicate_of);
  put("duplicates", r.duplicates);
  put("merged_from", r.merged_from);
  put("merged_into", r.merged_into);
  put("parent", r.parent);
  put("related_to", r.related_to);
}

// The text json::write gives json::to_value(x), written without the value:
// the same cases in the same order (relations, on every row, written
// straight too).
template <class T>
void write_field(std::string& out, const T& x) {
  if constexpr (std::is_same_v<T, Relations>) {
    write_relations(out, x);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    json::write_to(out, x);
  } else if constexpr (json::detail::is_optional<T>::value) {
    if (x)
      write_field(out, *x);
    else
      out += "null";
  } else if constexpr (json::detail::is_vector<T>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (i) out.push_back(',');
      write_field(out, x[i]);
    }
    out.push_back(']');
  } else if constexpr (json::detail::is_text_map<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : x) {
      if (!first) out.push_back(',');
      first = false;
      json::write_string(out, k);
      out.push_back(':');
      write_field(out, v);
    }
    out.push_back('}');
  } else if constexpr (json::WordEnum<T>) {
    json::write_string(out, json::word(x));
  } else if constexpr (requires { x.to_json(); }) {
    json::write_to(out, x.to_json());
  } else if constexpr (std::is_same_v<T, bool>) {
    out += x ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    json::write_float(out, static_cast<double>(x));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_unsigned_v<T>)
      out += std::to_string(static_cast<std::uint64_t>(x));
    else
      out += std::to_string(static_cast<std::int64_t>(x));
  } else {
    json::write_string(out, std::string_view(x));
  }
}

// The chunks after the first, which was written into `out`, and the
// array's end.
// An array of `n` rows written in parts side by side (each part at least
// `min` rows), then joined in order; row(text, i) appends row i.
// With `starts`, where each part's text begins in `out` (the first part's
// places are `out`'s own).
template <class Row>
void write_rows_in_parts(std::string& out, std::size_t n, std::size_t min, Row&& row,
                         std::vector<std::size_t>* starts = nullptr) {
  const std::size_t count = parallel::parts_for(n, min);
  std::vector<std::string> parts(count);
  parallel::for_parts(n, count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    std::string& text = chunk == 0 ? out : parts[chunk];
    if (chunk == 0) text.push_back('[');
    for (std::size_t i = begin; i < end; ++i) {
      if (i) text.push_back(',');
      row(text, i);
    }
  });
  // Room for the array's end and the few bytes callers close the answer
  // with, so that a megabyte text is not moved again for its last brace;
  // the fresh room faulted in and the parts copied in on threads.
  std::vector<std::size_t> at(count + 1, out.size());
  for (std::size_t k = 1; k < count; ++k) at[k + 1] = at[k] + parts[k].size();
  const std::size_t used = out.size();
  if (!spare_room::reserve(out, at[count] + 64)) heap_room::fault_in(out.data() + used, out.capacity() - used);
  out.resize(at[count]);
  parallel::run_parts(count, [&](std::size_t k) {
    if (k > 0) std::memcpy(out.data() + at[k], parts[k].data(), parts[k].size());
    // Each part let go on the thread that copied it.
    std::string().swap(parts[k]);
  });
  if (starts) {
    starts->assign(at.begin(), at.end() - 1);
    (*starts)[0] = 0;
  }
  out.push_back(']');
}

}  // namespace

json::Value item_summary(const Item& it) {
  // Each key written as the item's full form writes it, straight from the
  // field: a listing of thousands of items never builds their whole form.
  // The keys come in byte order, so each goes in at the map's end.
  json::Value out = json::Value::object();
  auto& keys = out.get_ref<json::Value::object_t&>();
  summary_fields(it, [&keys](std::string_view key, const auto& field) {
    keys.emplace_hint(keys.end(), std::string(key), json::to_value(field));
  });
  return out;
}

void write_item_summary(std::string& out, const Item& it) {
  ObjectText put(out);
  summary_fields(it, put);
}

namespace {

// An array of `n` rows, row(i) each built in its own slot, in parts on
// threads.
template <class Row>
json::Value rows_in_parts(std::size_t n, Row&& row) {
  json::Value out = json::Value::array();
  json::Array& rows = out.get_ref<json::Array&>();
  rows.resize(n);
  parallel::for_parts(n, parallel::parts_for(n, 256), [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) rows[i] = row(i);
  });
  return out;
}

}  // namespace

json::Value item_summaries(const std::vector<Item>& items) {
  return rows_in_parts(items.size(), [&items](std::size_t i) { return item_summary(items[i]); });
}

void write_item_summaries(std::string& out, const std::vector<Item>& items) {
  write_rows_in_parts(out, items.size(), 256,
                      [&items](std::string& text, std::size_t i) { write_item_summary(text, items[i]); });
}

json::Value id_name_row(const std::optional<Participant>& participant) {
  if (!participant) return json::Value();
  return json::Value{{"id", participant->id}, {"name", participant->name}};
}

json::Value item_answer(const Item& item) { return json::Value{{"item", item.to_json()}}; }

json::Value suggestion_summaries(const std::vector<serving::Suggestion>& served, bool no_lock) {
  return rows_in_parts(served.size(), [&](std::size_t i) {
    const Item& it = served[i].item;
    return json::Value{{"item", i == 0 && !no_lock ? it.to_json() : item_summary(it)}, {"reason", served[i].reason}};
  });
}

void write_suggestion_summaries(std::string& out, const std::vector<serving::Suggestion>& served, bool no_lock) {
  write_rows_in_parts(out, served.size(), 256, [&](std::string& text, std::size_t i) {
    text += "{\"item\":";
    if (i == 0 && !no_lock) {
      // The one full item goes through the tree, its series model hidden
      // as the tool entry hides it in a built answer.
      json::Value full = served[i].item.to_json();
      hide_series_model(full);
      json::write_to(text, full);
    } else {
      write_item_summary(text, served[i].item);
    }
    text += ",\"reason\":";
    json::write_string(text, served[i].reason);
    text.push_back('}');
  });
}

void write_written_suggestions(std::string& out, serving::WrittenFeed&& served, pretty_text::Known* known,
                               int pretty_level) {
  // Every row's size is known once its reason is written: the reasons are
  // written first, each chunk's into one text of its own, then the room
  // for all of it taken once and every row copied to its place side by
  // side. The locked first row's full item goes through the tree, its
  // series model hidden as the tool entry hides it in a built answer.
  static constexpr std::string_view kItem = "{\"item\":", kReason = ",\"reason\":";
  const std::size_t n = served.rows.size();
  std::string locked;
  if (n > 0 && served.locked) {
    json::Value full = served.locked->to_json();
    hide_series_model(full);
    json::write_to(locked, full);
  }
  auto item_of = [&](std::size_t i) {
    return i == 0 && served.locked ? std::string_view(locked) : served.rows[i].written();
  };
  const std::size_t count = parallel::parts_for(n, 256);
  std::vector<std::string> tails(count);
  // Row i's reason ends at tail_end[i] in its chunk's text; its size with
  // the comma before it, at size[i + 1].
  std::vector<std::size_t> tail_end(n), size(n + 1, 0);
  parallel::for_parts(n, count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    std::string& tail = tails[chunk];
    std::size_t from = 0;
    for (std::size_t i = begin; i < end; ++i) {
      json::write_string(tail, served.rows[i].reason);
      tail_end[i] = tail.size();
      size[i + 1] = (i ? 1 : 0) + kItem.size() + item_of(i).size() + kReason.size() + (tail.size() - from) + 1;
      from = tail.size();
    }
  });
  const std::size_t head = out.size();
  size[0] = head + 1;  // the array's bracket
  for (std::size_t i = 0; i < n; ++i) size[i + 1] += size[i];
  const std::size_t total = size[n] + 1;
  // Room for the few bytes callers close the answer with, so that a
  // megabyte text is not moved again for its last brace.
  if (!spare_room::reserve(out, total + 64)) heap_room::fault_in(out.data() + head, out.capacity() - head);
  out.resize(total);
  char* const base = out.data();
  base[head] = '[';
  base[total - 1] = ']';
  std::vector<char> has(known ? n : 0);
  parallel::for_parts(n, count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    const std::string& tail = tails[chunk];
    std::size_t from = 0;
    for (std::size_t i = begin; i < end; ++i) {
      char* to = base + size[i];
      auto put = [&to](std::string_view part) {
        std::memcpy(to, part.data(), part.size());
        to += part.size();
      };
      if (i) *to++ = ',';
      put(kItem);
      put(item_of(i));
      put(kReason);
      put(std::string_view(tail).substr(from, tail_end[i] - from));
      *to = '}';
      from = tail_end[i];
      if (known && served.rows[i].pretty && !(i == 0 && served.locked)) has[i] = 1;
    }
  });
  if (known) {
    known->stretches.clear();
    known->stretches.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!has[i]) continue;
      const std::size_t begin = size[i] + (i ? 1 : 0) + kItem.size();
      known->stretches.push_back({begin, begin + served.rows[i].written().size(), *served.rows[i].pretty, pretty_level});
    }
    known->holds = served.holds;
  }
  // The thousands of rows' texts let go on threads, not one by one here.
  parallel::for_parts(n, count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) served.rows[i] = serving::WrittenRow{};
    std::string().swap(tails[chunk]);
  });
}

void write_triage_decisions(std::string& out, const std::vector<TriageDecision>& decisions) {
  write_rows_in_parts(out, decisions.size(), 2048, [&](std::string& text, std::size_t i) {
    const TriageDecision& d = decisions[i];
    ObjectText put(text);
    put("decided_at", d.decided_at);
    put("decided_by", d.decided_by);
    put("id", d.id);
    put("outcome", d.outcome);
    put("reason", d.reason);
    put("reason_code", d.reason_code);
    put("short_id", d.short_id);
    put("source", d.source);
    put("source_url", d.source_url);
    put("title", d.title);
    put("type", d.type);
  });
}

json::Value id_name_rows(const std::vector<SavedView>& views) {
  json::Value out = json::Value::array();
  for (const SavedView& v : views) out.push_back(json::Value{{"id", v.id}, {"name", v.name}});
  return out;
}

json::Value with_feature_warning(const Store& store, ItemType type, json::Value answer) {
  if ((type == ItemType::Bug || type == ItemType::Ticket) && !features::feature_enabled(store, "software_development"))
    answer["warning"] = std::string(kFeatureWarning);
  return answer;
}

}  // namespace orvane::tools
