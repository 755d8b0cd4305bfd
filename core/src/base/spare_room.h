// Room of the big answers a serving process writes again and again (tens
// of megabytes each), given back once an answer has gone out and taken by
// the next one that fits: fresh room costs each call its page faults (the
// kernel zeroing it and, for huge pages, compacting memory to find them),
// which took longer than writing the answer. At most a few rooms are kept,
// within a cap, and each only for a while: a process that stopped asking
// holds none after that, and one that never gives any back keeps none.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace orvane::spare_room {

// How long a room given back is kept untaken before it goes back to the
// system.
inline constexpr std::chrono::seconds kIdle{10};

// The smallest kept room holding `bytes`, emptied; an empty string when
// none does.
std::string take(std::size_t bytes);

// Keeps `text`'s room for a later answer when it is big enough to be worth
// keeping and fits under the cap (the smallest rooms go first).
void give_back(std::string&& text);

// `out` made to hold `bytes` or more, its text kept, in kept room when
// some fits; true when it took kept room, whose pages are in memory
// already.
bool reserve(std::string& out, std::size_t bytes);

// Lets go of the rooms given back kIdle or longer before `now`, their
// pages returned to the system; a thread of its own does so while any
// room is kept. The bytes still kept.
std::size_t let_go_idle(std::chrono::steady_clock::time_point now);

// Hands the heap's freed pages back to the system, as letting rooms go does.
void return_pages();

}  // namespace orvane::spare_room
