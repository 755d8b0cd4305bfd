// Closing an item with its open work, and the checklist lines that follow
// the status of the child items they link to.
#include "store/items/closing.h"

#include <algorithm>

#include "base/text.h"
#include "log/short_id.h"
#include "model/base_fields.h"
#include "model/links.h"
#include "store/items/checklist.h"
#include "store/items/create.h"
#include "store/delivery/feature_flags.h"
#include "store/items/field_edits.h"
#include "store/reads.h"
#include "store/time/goals.h"
#include "store/items/lookups.h"
#include "store/time/series.h"
#include "store/items/status.h"
#include "store/statuses.h"
#include "store/entities.h"

namespace orvane {

namespace closing {

// Controlled types block: as the item itself or as an open child, they make close_item refuse
// whatever the choice. Milestones are Free here, although complete_open_work passes them over.
Closure closure_of(ItemType type) {
  switch (type) {
    case ItemType::Bug:
    case ItemType::Ticket:
    case ItemType::Release:
    case ItemType::Feature:
      return Closure::Controlled;
    default:
      return Closure::Free;
  }
}

json::Value to_json(const OpenChild& child) {
  json::Value v = json::Value::object();
  v["id"] = child.id;
  v["short_id"] = child.short_id;
  v["title"] = child.title;
  v["item_type"] = child.item_type;
  v["closure"] = std::string(json::word(child.closure));
  return v;
}

json::Value to_json(const OpenWork& work) {
  json::Value v = json::Value::object();
  v["open_boxes"] = work.open_boxes;
  json::Value children = json::Value::array();
  for (const OpenChild& c : work.open_children) children.push_back(to_json(c));
  v["open_children"] = std::move(children);
  v["blocking"] = work.blocking;
  json::Value blockers = json::Value::array();
  for (const OpenChild& c : work.blockers) blockers.push_back(to_json(c));
  v["blockers"] = std::move(blockers);
  return v;
}

}  // namespace closing

namespace {

// Yields at least one line, and a final line break yields a last empty one. join_lines therefore
// restores the text exactly, and editing one line leaves the others as they were, carriage returns
// included.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// A line that opens or closes a fenced block.
bool is_fence(std::string_view line) {
  std::string_view t = trim_white_space(line);
  return t.substr(0, 3) == "```" || t.substr(0, 3) == "~~~";
}

// Whether the item's own boxes are part of its work: a task's boxes, and a
// recurring item's, are notes.
bool boxes_count(const Store& s, std::string_view id) {
  return entities::type_of(s, id) != ItemType::Task && !series::recurrence_of(s, id);
}

// The indexes of the unchecked, unlinked box lines outside fenced blocks.
std::vector<std::size_t> open_box_lines(const std::vector<std::string>& lines) {
  // Linked boxes are left out because they follow the status of another item. A fence that is
  // never closed hides the lines after it.
  std::vector<std::size_t> out;
  bool fenced = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_fence(lines[i])) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    auto box = checklist::checkbox(lines[i]);
    if (box && !box->checked && checklist::linked_codes(box->text).empty()) out.push_back(i);
  }
  return out;
}

std::string description_of(const Store& s, std::string_view id) {
  auto d = reads::str_view(s, id, "description");
  return d ? std::string(*d) : std::string();
}

// The one item a link code names, when it names exactly one: an item id
// (what the address of an item page holds), else a short id.
std::optional<std::string> item_named(const Store& s, std::string_view code) {
  if (entities::is_live_item(s, code)) return std::string(code);
  const ShortIdLookup found = lookups::find_by_short_id(s, code);
  if (const auto* one = std::get_if<ShortIdLookup::Found>(&found.v)) return one->id;
  return std::nullopt;
}

// Whether a code may name the item at all: its id, its short code, or one
// of its old identifiers. The full lookup walks every entity, so lines that
// cannot concern the item are passed over without it.
bool may_name(const Store& s, std::string_view id, const std::string& full, std::string_view code) {
  if (code == id) return true;
  const std::string upper = ascii_upper(trim_white_space(code));
  const json::Value* legacy = reads::value_of(s, id, "legacy_id/" + upper);
  if (legacy && legacy->is_boolean() && legacy->get<bool>()) return true;
  // With a dash, only the part after the last one is compared, and it needs at least four
  // characters: "ABC-1F2E" may name an item whose full code starts with "1F2E", while "ABC-1F" may
  // not. Without a dash any length will do. A match is only a candidate, which item_named then
  // settles.
  const std::size_t dash = upper.rfind('-');
  const std::string part = dash == std::string::npos ? upper : upper.substr(dash + 1);
  if (part.empty() || (dash != std::string::npos && part.size() < 4)) return false;
  return full.compare(0, part.size(), part) == 0;
}

// Builds a new string with one space after the box, whatever spacing the line had. The box's views
// must still be valid when this is called.
std::string rewrite_box(const checklist::ChecklistLine& box, bool checked) {
  std::string out(box.line.substr(0, box.indent));
  out += box.bullet;
  out += checked ? "[x] " : "[ ] ";
  out += box.text;
  return out;
}

}  // namespace

Result<OpenWork> closing::open_work(const Store& store, std::string_view id) {
  ORV_ASSIGN(const Item item, store.get_item(id));
  OpenWork work;
  if (boxes_count(store, id))
    work.open_boxes = static_cast<std::uint32_t>(open_box_lines(split_lines(item.description)).size());
  const auto snapshot = store.index();
  // Looks at direct children only; what is open further down shows when those children are
  // examined themselves.
  for (const std::string& child : snapshot->children_of(id)) {
    auto c = store.build_item(child, *snapshot);
    if (!c || c->deleted || status::status_group(store, child) == StatusGroup::Closed) continue;
    OpenChild oc;
    oc.id = c->id;
    oc.short_id = c->short_id;
    oc.title = c->title;
    oc.item_type = std::string(json::word(c->type));
    oc.closure = closing::closure_of(c->type);
    work.open_children.push_back(std::move(oc));
  }
  // A controlled item is blocked by all its open children, a free one only by the controlled ones.
  // A task with an open ticket and an open task lists just the ticket as blocker.
  const bool own_process = closing::closure_of(item.type) == Closure::Controlled;
  for (const OpenChild& c : work.open_children)
    if (own_process || c.closure == Closure::Controlled) work.blockers.push_back(c);
  // True for a controlled item even when nothing is open, so callers must check for empty work
  // before reading this flag.
  work.blocking = own_process || !work.blockers.empty();
  return work;
}

Result<void> closing::close_item(Store& store, std::string_view id, status::CloseChoice choice) {
  // Called outside an operation, it runs itself again inside one, so the completed boxes, the
  // children and the final status belong to a single operation. The second entry passes this test
  // and does the work.
  if (!store.in_operation()) return store.atomically([&] { return closing::close_item(store, id, choice); });
  // Frequency goals go straight to mark_done, without a look at boxes or children.
  if (goals::frequency_of(store, id)) return status::mark_done(store, id);
  ORV_ASSIGN(OpenWork work, closing::open_work(store, id));
  // Must come before the blocking test, or a controlled item with nothing open could not be
  // closed.
  if (work.open_boxes == 0 && work.open_children.empty()) return status::mark_done(store, id);
  // Blocking outranks the choice: CompleteAll does not get past it. The error carries the open
  // work, so the caller can show what is left.
  if (work.blocking || choice == status::CloseChoice::Ask) return Error::open_work(std::move(work));
  // With any choice other than CompleteAll that gets this far, the item is closed and its open
  // work stays open.
  if (choice == status::CloseChoice::CompleteAll) ORV_TRY(closing::complete_open_work(store, id));
  return status::mark_done(store, id);
}

Result<void> closing::complete_open_work(Store& store, std::string_view id) {
  if (!store.in_operation()) return store.atomically([&] { return closing::complete_open_work(store, id); });
  ORV_ASSIGN(const Item item, store.get_item(id));
  if (boxes_count(store, id)) {
    std::vector<std::string> lines = split_lines(item.description);
    const std::vector<std::size_t> open = open_box_lines(lines);
    // The first "[ ]" in such a line is the box itself, since only indent and bullet precede it; a
    // later one in the text stays. Lines are changed in place, so the collected indexes remain
    // valid.
    for (std::size_t i : open) lines[i].replace(lines[i].find("[ ]"), 3, "[x]");
    if (!open.empty()) ORV_TRY(field_edits::set_field_one(store, id, "description", json::Value(join_lines(lines))));
  }
  const auto snapshot = store.index();
  // The list is held by value because the loop writes to the store while walking it.
  const IdList children = snapshot->children_of(id);
  for (const std::string& child : children) {
    // A closed child is skipped whole, so open work beneath it stays as it is. The same goes for a
    // recurring child.
    if (!entities::is_item(store, child) || entities::is_deleted(store, child) || series::recurrence_of(store, child) ||
        status::status_group(store, child) == StatusGroup::Closed)
      continue;
    // These types are never completed on behalf of a parent, and their own children are not
    // entered either.
    switch (entities::type_of(store, child)) {
      case ItemType::Bug:
      case ItemType::Ticket:
      case ItemType::Milestone:
      case ItemType::Release:
      case ItemType::Feature:
        continue;
      default:
        break;
    }
    // Works from the bottom up: a child's boxes and children are completed before the child is
    // marked. mark_done is called directly, so close_item's check for open work is not made again.
    ORV_TRY(closing::complete_open_work(store, child));
    ORV_TRY(status::mark_done(store, child));
  }
  return {};
}

// Reads the stored status, so it has to run after the status change it should reflect. An item
// with no live parent is a success with nothing written.
Result<void> closing::sync_parent_line(Store& store, std::string_view id) {
  auto parent = reads::str_attr(store, id, "parent");
  if (!parent || !entities::is_item(store, *parent) || entities::is_deleted(store, *parent)) return {};
  const bool closed = status::status_group(store, id) == StatusGroup::Closed;
  std::vector<std::string> lines = split_lines(description_of(store, *parent));
  bool changed = false;
  const std::string full = short_id::full_code(id);
  for (std::string& line : lines) {
    auto box = checklist::checkbox(line);
    // A box that already agrees is left alone, so a repeated call writes nothing.
    if (!box || box->checked == closed) continue;
    const std::vector<std::string> codes = checklist::linked_codes(box->text);
    if (std::none_of(codes.begin(), codes.end(), [&](const std::string& c) { return may_name(store, id, full, c); }))
      continue;
    // The first code that resolves to an item decides for the line: with links to A and then B,
    // the box follows A, and a change of B leaves it alone. Codes that resolve to nothing are
    // passed over.
    for (const std::string& code : codes) {
      const std::optional<std::string> named = item_named(store, code);
      if (!named) continue;
      if (*named == id) {
        // box holds views into line, so it must not be read after this assignment.
        line = rewrite_box(*box, closed);
        changed = true;
      }
      break;
    }
  }
  if (!changed) return {};
  return field_edits::set_field_one(store, *parent, "description", json::Value(join_lines(lines)));
}

Result<std::string> closing::line_to_item(Store& store, std::string_view id, std::string_view line, ItemType type) {
  if (!store.in_operation()) return store.atomically([&] { return closing::line_to_item(store, id, line, type); });
  ORV_ASSIGN(const Item item, store.get_item(id));
  const std::string wanted(trim_white_space(line));
  std::vector<std::string> lines = split_lines(item.description);
  std::size_t at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto box = checklist::checkbox(lines[i]);
    // The caller passes the text after the box, "buy milk" for "- [ ] buy milk". With duplicates
    // the first unlinked line is taken.
    if (box && box->text == wanted && checklist::linked_codes(box->text).empty()) {
      at = i;
      break;
    }
  }
  if (at == lines.size())
    return store::invalid("line", "no unlinked checklist line “" + wanted + "” in the description");
  if (type == ItemType::Triage)
    return store::invalid("type", "a line becomes a task, a ticket, a bug, a project or a milestone");

  // Cannot be empty, as the loop has just matched this line. The parts are copied out because the
  // line they point into is replaced below.
  const auto box = *checklist::checkbox(lines[at]);
  const std::string indent(box.line.substr(0, box.indent));
  const std::string bullet(box.bullet);
  const bool checked = box.checked;
  BaseFields fields;
  fields.title = wanted;
  fields.parent = std::string(id);
  // Under a project the child joins that project and no list is set; under any other item it takes
  // over the projects and list of its parent.
  if (item.type == ItemType::Project) {
    fields.projects = {std::string(id)};
  } else {
    fields.projects = item.projects;
    fields.list = item.list;
  }
  // Created before the line is rewritten, because the link needs the address of the new item.
  ORV_ASSIGN(std::string child, create::create_item_with(store, type, fields));

  ORV_ASSIGN(const Item made, store.get_item(child));
  std::string label = wanted;
  // A "](" within the label would read as the start of a link target. "Fix [API](v2)" becomes "Fix
  // (API)(v2)" in the line, while the item's title keeps its brackets.
  for (char& c : label) {
    if (c == '[') c = '(';
    if (c == ']') c = ')';
  }
  // "  - [x] buy milk" becomes "  - [x] [buy milk](...)" with the item's address as target. Once
  // linked, the line no longer counts as an open box of the parent.
  lines[at] = indent + bullet + (checked ? "[x] [" : "[ ] [") + label + "](" + made.url + ")";
  ORV_TRY(field_edits::set_field_one(store, id, "description", json::Value(join_lines(lines))));
  // A ticked line gives a finished child, so box and status agree from the start; a recurring
  // child is not marked.
  if (checked && !made.recurrence) ORV_TRY(status::mark_done(store, child));
  return child;
}

}  // namespace orvane
