/*
 * Builds the core's errors and words them. Each factory fixes a kind and stores its raw data, and
 * the code and message are worked out from that kind only when asked for. A factory and its case
 * in the message switch must therefore agree on which text goes in which slot.
 */
#include "base/error.h"

namespace orvane {

namespace {
// Shows children as short id and title, parted by commas. An empty list gives an empty string, so
// callers test for that first.
std::string show_children(const std::vector<OpenChild>& children) {
  std::string out;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i) out += ", ";
    out += children[i].short_id + " « " + children[i].title + " »";
  }
  return out;
}
}  // namespace

// Joins the boxes and the children with "; ", leaving out whichever is absent. The blocking flag
// then picks the ending: a refusal naming what blocks, or an invitation to ask again with one of
// two close values.
std::string OpenWork::text() const {
  std::vector<std::string> parts;
  if (open_boxes > 0) parts.push_back(std::to_string(open_boxes) + " unchecked box(es) in the description");
  if (!open_children.empty()) parts.push_back("open children: " + show_children(open_children));
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += "; ";
    s += parts[i];
  }
  if (blocking) {
    // An item can be blocking with no blockers listed; the reason is then its own process.
    std::string b = blockers.empty() ? std::string("this item closes through its own process")
                                     : "blocked by " + show_children(blockers);
    return "cannot close: " + s + "; " + b + ". Finish that work first.";
  }
  return "still open: " + s +
         ". Ask again with close = \"complete_all\" (check the boxes, complete the free children) or \"anyway\".";
}

Error Error::item_not_found(std::string r) { return Error(ErrorKind::ItemNotFound, std::move(r)); }
// The type goes first and the status second, though the message prints them the other way round:
// type "bug" with status "x" reads as status “x” not valid for type “bug”.
Error Error::invalid_status(std::string t, std::string s) {
  return Error(ErrorKind::InvalidStatus, std::move(t), std::move(s));
}
Error Error::invalid_value(std::string f, std::string m) {
  return Error(ErrorKind::InvalidValue, std::move(f), std::move(m));
}
Error Error::unknown_type(std::string t) { return Error(ErrorKind::UnknownType, std::move(t)); }
Error Error::cycle(std::string t) { return Error(ErrorKind::Cycle, std::move(t)); }
Error Error::journal(std::string t) { return Error(ErrorKind::Journal, std::move(t)); }
Error Error::order(std::string t) { return Error(ErrorKind::Order, std::move(t)); }
Error Error::sync(std::string t) { return Error(ErrorKind::Sync, std::move(t)); }
Error Error::rate_limited(std::string t) { return Error(ErrorKind::RateLimited, std::move(t)); }
// The text slot stays empty for this kind; callers reach the data through work(). Copies of the
// error share one constant OpenWork instead of duplicating its lists.
Error Error::open_work(OpenWork w) {
  Error e(ErrorKind::OpenWork, {});
  e.work_ = std::make_shared<const OpenWork>(std::move(w));
  return e;
}
Error Error::archive_not_loaded(std::string id) { return Error(ErrorKind::ArchiveNotLoaded, std::move(id)); }
// Child first, parent second: swapping them would reverse the sentence the message builds.
Error Error::code_child(std::string c, std::string p) {
  return Error(ErrorKind::CodeChild, std::move(c), std::move(p));
}
// The removal ticket is optional, and whether it is present selects between two messages.
Error Error::flag_not_removed(std::string flag, std::optional<std::string> removal) {
  Error e(ErrorKind::FlagNotRemoved, std::move(flag));
  e.removal_ = std::move(removal);
  return e;
}
Error Error::next_occurrence_touched(std::string next) {
  return Error(ErrorKind::NextOccurrenceTouched, std::move(next));
}

// These words are the tool error codes, so changing one changes what callers match on.
const char* error_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ItemNotFound: return "item_not_found";
    case ErrorKind::InvalidStatus: return "invalid_status";
    case ErrorKind::InvalidValue: return "invalid_value";
    case ErrorKind::UnknownType: return "unknown_type";
    case ErrorKind::Cycle: return "cycle";
    case ErrorKind::Journal: return "journal";
    case ErrorKind::Order: return "order";
    case ErrorKind::Sync: return "sync";
    case ErrorKind::RateLimited: return "rate_limited";
    case ErrorKind::OpenWork: return "open_work";
    case ErrorKind::ArchiveNotLoaded: return "archive_not_loaded";
    case ErrorKind::CodeChild: return "code_child";
    case ErrorKind::FlagNotRemoved: return "flag_not_removed";
    case ErrorKind::NextOccurrenceTouched: return "next_occurrence_touched";
  }
  // Reached only by a value outside the enum. Without a default case above, compilers can warn
  // when a new kind has no code.
  return "invalid_value";
}

const char* Error::code() const { return error_code(kind_); }

std::string Error::message() const {
  switch (kind_) {
    case ErrorKind::ItemNotFound: return "item not found: " + a_;
    case ErrorKind::InvalidStatus: return "status “" + b_ + "” is not valid for type “" + a_ + "”";
    case ErrorKind::InvalidValue: return "invalid value for field “" + a_ + "”: " + b_;
    case ErrorKind::UnknownType: return "unknown item type: " + a_;
    case ErrorKind::Cycle: return "cycle refused: " + a_;
    case ErrorKind::Journal: return "journal: " + a_;
    case ErrorKind::Order: return "order: " + a_;
    case ErrorKind::Sync: return "sync: " + a_;
    // Shares the "sync: " prefix with the plain sync error; only the code tells the two apart.
    case ErrorKind::RateLimited: return "sync: rate limited: " + a_;
    // A moved-from error keeps its kind but loses its work, so the pointer is tested before use.
    case ErrorKind::OpenWork: return work_ ? work_->text() : OpenWork{}.text();
    case ErrorKind::ArchiveNotLoaded: return "the archive of this ticket is not loaded yet: " + a_;
    case ErrorKind::CodeChild:
      return "a " + a_ + " cannot be a child of a " + b_ +
             ": link them with « blocked by » instead (only tasks go inside a ticket or a bug)";
    case ErrorKind::FlagNotRemoved:
      // With a removal ticket known, the message names it; otherwise it explains that a child
      // ticket marked `flag_removal` is needed.
      if (removal_)
        return "the feature's flag « " + a_ + " » is still in the code: it is Done once its flag-removal ticket " +
               *removal_ + " is delivered (Done)";
      return "the feature's flag « " + a_ +
             " » is still in the code: it is Done once a flag-removal ticket (a child ticket, `flag_removal`) is "
             "delivered";
    case ErrorKind::NextOccurrenceTouched:
      return "cannot undo this check: its next occurrence " + a_ +
             " was changed or checked since; undo or delete that one first (nothing was changed)";
  }
  return a_;
}

namespace store {
// Copies both views into owned strings, so the error may outlive the texts it was made from.
Error invalid(std::string_view field, std::string_view message) {
  return Error::invalid_value(std::string(field), std::string(message));
}
}  // namespace store

}  // namespace orvane
