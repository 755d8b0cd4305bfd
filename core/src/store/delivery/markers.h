// The delivery process's markers in comment texts: the bridge writes them
// and reads them back, so a forged one would be taken as the bridge's word.
#pragma once

#include <string_view>

namespace orvane {
class Store;
}

namespace orvane::store {

// The text holds "qor-stavel:" anywhere.
bool has_bridge_marker(std::string_view text);
// After its leading white space, the text begins with
// "<!-- qor-stavel:verdict " (with the blank).
bool is_verdict_marker(std::string_view text);

// The item's description was last written by the bridge's service
// participant: only then do the bridge's markers in it count (a release's
// marker, a ticket's refinement shortcut). An agent that calls itself
// "qor-stavel" is not the bridge.
bool bridge_wrote_description(const Store& store, std::string_view id);

// Made by the delivery bridge: its `kind` fact is the bridge's, or the
// bridge wrote a description that carries one of its item markers
// (store/delivery/bridge_items.cpp). Anyone can type a marker.
bool is_bridge_item(const Store& store, std::string_view id);

}  // namespace orvane::store
