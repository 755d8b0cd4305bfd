// The model's records and enumerations, for `orvane-probe record TYPE`.
// "[T]" reads and writes a list of T.
#include "model/activity.h"
#include "model/base_fields.h"
#include "model/calendar.h"
#include "model/changelog.h"
#include "model/contexts.h"
#include "model/enums.h"
#include "model/event.h"
#include "model/filter.h"
#include "model/flags.h"
#include "model/item.h"
#include "model/json_extra.h"
#include "model/lists.h"
#include "model/names.h"
#include "model/participant.h"
#include "model/relay.h"
#include "model/stavel.h"
#include "model/suggestions.h"
#include "model/tool_records.h"
#include "model/verdict.h"
#include "probe.h"

namespace orvane::probe {
namespace {

// Binds type names to functions that take one line of JSON and give back one string, so that a
// record's reading and writing can be checked from the shell. Nearly all of them use roundtrip<T>,
// which parses the line, reads a T and writes it again, or gives the error's text in place of the
// record. gh_release stands apart because it reads GitHub's own form through from_github and
// writes ours. The constants register themselves while the program initialises, before main looks
// at its arguments.
std::string gh_release(const std::string& line) {
  auto v = json::parse(line);
  // A line that is not JSON is answered with the parser's message, which keeps it distinct from
  // the null given for a release that is passed over.
  if (!v.ok()) return v.error().message;
  auto r = GhRelease::from_github(v.value());
  return r ? json::write(r->to_json()) : "null";
}

// One use registers two types: ORV_RECORD("Lock", Lock) gives "Lock" for a single record and
// "[Lock]" for a list of them. The name must be a string literal, since the brackets are joined to
// it by literal concatenation. __LINE__ keeps the variable names apart, so each use needs a line
// of its own.
#define ORV_RECORD(name, T)                            \
  const RecordType ORV_CONCAT(reg_, __LINE__)(name, roundtrip<T>); \
  const RecordType ORV_CONCAT(list_, __LINE__)("[" name "]", roundtrip<std::vector<T>>)

// Items and their parts.
ORV_RECORD("Item", Item);
ORV_RECORD("InheritedContext", InheritedContext);
ORV_RECORD("ItemWhen", ItemWhen);
ORV_RECORD("Completion", Completion);
ORV_RECORD("Alert", Alert);
ORV_RECORD("Relations", Relations);
ORV_RECORD("Comment", Comment);
ORV_RECORD("Attachment", Attachment);
ORV_RECORD("WebLink", WebLink);
ORV_RECORD("Script", Script);
ORV_RECORD("NoteProblem", NoteProblem);
ORV_RECORD("EventWait", EventWait);
ORV_RECORD("Lock", Lock);
ORV_RECORD("Snooze", Snooze);
ORV_RECORD("StepSpec", StepSpec);
ORV_RECORD("StepResultWrite", StepResultWrite);
ORV_RECORD("SmartScore", SmartScore);
ORV_RECORD("Interval", Interval);
ORV_RECORD("Progress", Progress);
ORV_RECORD("Hill", Hill);

// Enumerations.
ORV_RECORD("ItemType", ItemType);
// Enumerations go through the JSON parser as well, so a word has to arrive in quotes; a bare word
// is answered with a parse error.
ORV_RECORD("Priority", Priority);
ORV_RECORD("ParticipantType", ParticipantType);
ORV_RECORD("KeyKind", KeyKind);
ORV_RECORD("CommentKind", CommentKind);
ORV_RECORD("AlertAnchor", AlertAnchor);
ORV_RECORD("StepKind", StepKind);
ORV_RECORD("RejectReason", RejectReason);
ORV_RECORD("RefinementGap", RefinementGap);
ORV_RECORD("DocumentAccess", DocumentAccess);
ORV_RECORD("PropertyType", PropertyType);
ORV_RECORD("StatusGroup", StatusGroup);
ORV_RECORD("ActivityKind", ActivityKind);
ORV_RECORD("RefusalMotive", RefusalMotive);
ORV_RECORD("BlockKind", BlockKind);
ORV_RECORD("Executor", Executor);
ORV_RECORD("DueWindow", DueWindow);
ORV_RECORD("AssigneeKind", AssigneeKind);
ORV_RECORD("ListDepth", ListDepth);
ORV_RECORD("ViewLayout", ViewLayout);
ORV_RECORD("StateFilter", StateFilter);
ORV_RECORD("Sort", Sort);
ORV_RECORD("ContextMode", ContextMode);
ORV_RECORD("SuggestionState", SuggestionState);
ORV_RECORD("AutoWithdrawal", AutoWithdrawal);
ORV_RECORD("ParamKind", ParamKind);
ORV_RECORD("CheckState", CheckState);
ORV_RECORD("StepKey", StepKey);
ORV_RECORD("StepState", StepState);
ORV_RECORD("StavelPrKind", StavelPrKind);

// List and query parameters.
ORV_RECORD("Filter", Filter);
ORV_RECORD("BaseFields", BaseFields);

// Other records of the model.
ORV_RECORD("Participant", Participant);
ORV_RECORD("ShortIdLookup", ShortIdLookup);
ORV_RECORD("Document", Document);
ORV_RECORD("DocumentProperty", DocumentProperty);
ORV_RECORD("Folder", Folder);
ORV_RECORD("FlagAudience", FlagAudience);
ORV_RECORD("RequestedAudience", RequestedAudience);
ORV_RECORD("FlagState", FlagState);
ORV_RECORD("FlagRequest", FlagRequest);
ORV_RECORD("Context", Context);
ORV_RECORD("ContextValue", ContextValue);
ORV_RECORD("ChangeSuggestion", ChangeSuggestion);
ORV_RECORD("ItemSuggestions", ItemSuggestions);
ORV_RECORD("SuggestionStats", SuggestionStats);
ORV_RECORD("TriageDecision", TriageDecision);
ORV_RECORD("ActivityEntry", ActivityEntry);
ORV_RECORD("ItemList", ItemList);
ORV_RECORD("ListGroup", ListGroup);
ORV_RECORD("Status", Status);
ORV_RECORD("Feature", Feature);
ORV_RECORD("FunctionDescription", FunctionDescription);
ORV_RECORD("ParamSpec", ParamSpec);
ORV_RECORD("DocumentBacklinks", DocumentBacklinks);
ORV_RECORD("DocumentSummary", DocumentSummary);
ORV_RECORD("ExternalCalendar", ExternalCalendar);
ORV_RECORD("ExternalEvent", ExternalEvent);
ORV_RECORD("EventAttendee", EventAttendee);
ORV_RECORD("SharedCalendarSnapshot", SharedCalendarSnapshot);
ORV_RECORD("AssistantCalendarSnapshot", AssistantCalendarSnapshot);
// The name on the command line is free to differ from the C++ type. Here the prefix tells apart
// types whose own names, Release and Entry, are very general.
ORV_RECORD("ChangelogRelease", changelog::Release);
ORV_RECORD("ChangelogEntry", changelog::Entry);
ORV_RECORD("RequestFinding", qa_verdict::RequestFinding);
ORV_RECORD("VerdictRequest", qa_verdict::VerdictRequest);
ORV_RECORD("StavelFile", StavelFile);
ORV_RECORD("StavelCheck", StavelCheck);
ORV_RECORD("StavelDoctor", StavelDoctor);
ORV_RECORD("StavelCheckView", StavelCheckView);
ORV_RECORD("StavelStep", StavelStep);
ORV_RECORD("StavelPr", StavelPr);
ORV_RECORD("StavelPrTicket", StavelPrTicket);
ORV_RECORD("StavelOpenedPr", StavelOpenedPr);
ORV_RECORD("Cursor", Cursor);
ORV_RECORD("NodeResult", NodeResult);
ORV_RECORD("ReleaseTicketRef", ReleaseTicketRef);
ORV_RECORD("ToolError", ToolError);
ORV_RECORD("MirrorReply", MirrorReply);
ORV_RECORD("PermissionAnswer", PermissionAnswer);
ORV_RECORD("Event", Event);
ORV_RECORD("EventEstimate", EventEstimate);
// Reads the form that GhRelease itself writes, while the plain "GhRelease" below reads an element
// as GitHub sends it. Feeding the output of that one to this one therefore checks that a kept
// release can be read again.
ORV_RECORD("GhReleaseKept", GhRelease);
// One element of the GitHub releases list: the release, or null when passed over.
const RecordType gh_release_reg("GhRelease", gh_release);

#undef ORV_RECORD

}  // namespace
}  // namespace orvane::probe
