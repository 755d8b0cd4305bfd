// What's next's kept answer written out in pieces: the answer's compact
// text and its pretty copy, each the runs of rows kept written from the
// last call (store/serving/feed_cache.h) and those written anew, never
// copied into one text.
#pragma once

#include <string_view>

#include "base/text_stretches.h"
#include "store/serving/serving.h"

namespace orvane::tools {

// A compact JSON text and its pretty copy as a JSON string's inside.
struct PiecedText {
  TextStretches compact;
  TextStretches pretty;
};

// `head`, the served rows of `served.kept` as the "suggestions" array's
// items (each {"item", "reason"}), then `tail`: what
// write_written_suggestions writes between them, and its pretty copy at
// level 0. `head` ends with the array's opening bracket, at bracket depth
// one less than the kept rows' pretty copies; the locked first row, if any,
// is its full item.
PiecedText write_kept_suggestions(const serving::WrittenFeed& served, std::string_view head, std::string_view tail);

}  // namespace orvane::tools
