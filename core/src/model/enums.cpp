/*
 * Translates between the model's enumerations and their words, in JSON and in plain text. Item
 * types are the special case, since ReleaseStep has two spellings: item_type_text writes
 * "release_step", the JSON word is "releasestep", and both readers of item types take either. A
 * word's index is cast straight to its enumerator, so the word tables must keep the order of the
 * enumerators.
 */
#include "model/enums.h"

#include "base/text.h"

namespace orvane {

namespace {

// “text”, with the typographic quotes of the model's messages.
std::string quoted(std::string_view text) { return "\xE2\x80\x9C" + std::string(text) + "\xE2\x80\x9D"; }

template <class E>
std::optional<E> exact(std::string_view text) {
  return json::from_word<E>(text);
}

// Differs from EnumWords<ItemType>::words only in the last word. The two must stay in step: "bug"
// is at index 1, which is ItemType::Bug.
constexpr std::array<std::string_view, 9> kTypeTexts = {
    "task", "bug", "ticket", "project", "triage", "milestone", "release", "feature", "release_step"};

}  // namespace

json::JResult<Executor> Executor::read_json(json::In in) {
  std::optional<json::In> rest;
  ORV_ASSIGN(std::size_t i, json::read_tag(in, "Executor", "type", json::EnumWords<Kind>::words, rest));
  // The tag says everything, so what read_tag leaves in rest must pass as a variant without
  // content. A failed read_tag has already returned, so rest is only dereferenced after a success.
  ORV_TRY(json::read_unit_variant(*rest));
  return Executor{static_cast<Kind>(i)};
}

json::Value Executor::to_json() const { return json::Value{{"type", std::string(json::word(kind))}}; }

Result<ItemType> item_type_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kTypeTexts.size(); ++i)
    if (kTypeTexts[i] == text) return static_cast<ItemType>(i);
  // The table already took "release_step" at index 8; this accepts the JSON word for the same
  // type.
  if (text == json::word(ItemType::ReleaseStep)) return ItemType::ReleaseStep;
  return Error::unknown_type(std::string(text));
}

Result<RejectReason> reject_reason_from_str(std::string_view text) {
  if (auto code = json::from_word<RejectReason>(text)) return *code;
  return Error::invalid_value("reason_code", "unknown reason code \u201c" + std::string(text) + "\u201d");
}

std::string_view item_type_text(ItemType t) { return kTypeTexts[static_cast<std::size_t>(t)]; }

Result<Priority> priority_from_str(std::string_view text) {
  if (auto p = exact<Priority>(text)) return *p;
  return store::invalid("priority", quoted(text) + " is not a priority");
}

Result<ParticipantType> participant_type_from_str(std::string_view text) {
  if (auto p = exact<ParticipantType>(text)) return *p;
  return store::invalid("type", quoted(text) + " is not a participant type");
}

Result<BlockKind> block_kind_from_str(std::string_view text) {
  if (auto k = exact<BlockKind>(text)) return *k;
  return store::invalid("block_kind", quoted(text) + " is not a block kind (implementation, release)");
}

Result<RefusalMotive> refusal_motive_from_str(std::string_view text) {
  if (auto m = exact<RefusalMotive>(text)) return *m;
  return store::invalid("motive", quoted(text) + ": not_done_yet, partial, wrong_task or already_applied");
}

std::optional<KeyKind> key_kind_parse(std::string_view text) { return exact<KeyKind>(trim_white_space(text)); }

}  // namespace orvane

namespace orvane::json {

// Two forms give ReleaseStep before the ordinary words are tried: the string "release_step" and
// the object {"release_step": null}. An object with a second key, or with a value other than null,
// goes on to read_word.
JResult<ItemType> Reader<ItemType>::read(In in) {
  constexpr std::string_view text_form = "release_step";
  if (in.is_string() && in.as_string() == text_form) return ItemType::ReleaseStep;
  if (in.is_object() && in.size() == 1) {
    auto m = in.member(text_form);
    if (m && m->is_null()) return ItemType::ReleaseStep;
  }
  const auto& ws = EnumWords<ItemType>::words;
  ORV_ASSIGN(std::size_t i, read_word(in, ws.data(), ws.size()));
  return static_cast<ItemType>(i);
}

}  // namespace orvane::json
