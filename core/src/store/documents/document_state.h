// What the store keeps for documents: their merged bodies, behind one lock,
// so a read of a shared store may fill them. The store holds one, made when
// it opens (Store::state<DocumentState>()); only store/documents/*.cpp look inside.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/store.h"

namespace orvane {

namespace doc_text {
class Body;
}

// Per document its text and folded text, valid while its set of changes is
// the one they were merged from, and the full merge of the last document
// edited.
struct DocumentBodies {
  struct Text {
    std::uint64_t signature = 0;
    std::string text;
    std::string folded;
  };
  std::string actor;  // this process's writer id for bodies
  std::unordered_map<std::string, std::shared_ptr<const Text>> texts;
  std::string edited;
  std::uint64_t edited_signature = 0;
  std::shared_ptr<const doc_text::Body> edited_body;
};

struct DocumentState {
  mutable std::mutex mu;
  mutable DocumentBodies bodies;
};

template <>
DocumentState& Store::state<DocumentState>();
template <>
const DocumentState& Store::state<DocumentState>() const;

}  // namespace orvane
