# Source lists of the core, one list per layer. The wasm build compiles the
# portable lists; a file that needs the platform goes in a *_NATIVE list, and
# one that stands in for the platform in the web view in a *_WASM list.

# orvane_base: results and errors, the JSON layer, the fact record, helpers.
set(ORVANE_BASE_SOURCES
  src/error.cpp
  src/json.cpp
  src/json_read.cpp
  src/fact.cpp
  src/text.cpp
  src/model/stavel_fix.cpp
)
set(ORVANE_BASE_NATIVE_SOURCES
  src/digest_openssl.cpp
)
set(ORVANE_BASE_WASM_SOURCES
  src/digest_portable.cpp
)

# orvane_log: journal, fact log, archive side, ranges, ids, ordering keys.
set(ORVANE_LOG_SOURCES
  src/ranges.cpp
  src/journal.cpp
  src/log.cpp
  src/archive.cpp
  src/ids.cpp
  src/short_id.cpp
  src/fractional.cpp
  src/sync_state.cpp
)
set(ORVANE_LOG_NATIVE_SOURCES
  src/file_lock.cpp
  src/fs.cpp
  src/file_journal.cpp
)

# orvane_model: the model types and their JSON forms.
set(ORVANE_MODEL_SOURCES
  src/model/activity.cpp
  src/model/base_fields.cpp
  src/model/calendar.cpp
  src/model/changelog.cpp
  src/model/contexts.cpp
  src/model/enums.cpp
  src/model/event.cpp
  src/model/filter.cpp
  src/model/flags.cpp
  src/model/item.cpp
  src/model/links.cpp
  src/model/lists.cpp
  src/model/names.cpp
  src/model/participant.cpp
  src/model/relay.cpp
  src/model/stavel.cpp
  src/model/suggestions.cpp
  src/model/tool_records.cpp
  src/model/verdict.cpp
)
# The time records of the model (recurrence, when, frequency, weather ...).
set(ORVANE_MODEL_TIME_SOURCES
  src/model/recurrence.cpp
  src/model/when.cpp
  src/model/frequency.cpp
  src/model/weather.cpp
)

# orvane_time: recurrence, civil dates, periods, holidays, goals, weather.
set(ORVANE_TIME_SOURCES
  src/civil.cpp
  src/tz.cpp
  src/period.cpp
  src/recurrence.cpp
  src/holidays.cpp
  src/frequency.cpp
  src/weather.cpp
)
set(ORVANE_TIME_NATIVE_SOURCES
  src/tz_native.cpp
)
set(ORVANE_TIME_WASM_SOURCES
  src/tz_wasm.cpp
)

# orvane_store: the Store, its read model and its operations (store/).
set(ORVANE_STORE_SOURCES
  src/store/store.cpp
  src/store/index.cpp
  src/store/index_state.cpp
  src/store/statuses.cpp
  src/store/checklist.cpp
  src/store/isolate.cpp
  src/store/snooze.cpp
  src/store/item_view.cpp
  src/store/queries.cpp
  src/store/selections.cpp
  src/store/contexts.cpp
  src/store/identity.cpp
  src/store/main_device.cpp
  src/store/access_points.cpp
  src/store/feature_switches.cpp
  src/store/comments.cpp
  src/store/create.cpp
  src/store/stavel_sealed.cpp
  src/store/listing.cpp
  src/store/listing_filter.cpp
  src/store/listing_next.cpp
  src/store/listing_rows.cpp
  src/store/lists.cpp
  src/store/status.cpp
  src/store/status_closing.cpp
  src/store/status_update.cpp
  src/store/status_retype.cpp
  src/store/status_neighbours.cpp
  src/store/links.cpp
  src/store/links_lookup.cpp
  src/store/links_views.cpp
  src/store/links_presets.cpp
  src/store/links_nodes.cpp
  src/store/links_queues.cpp
  src/store/time_zone.cpp
  src/store/time_steps.cpp
  src/store/time_resolve.cpp
  src/store/time_series.cpp
  src/store/series_chain.cpp
  src/store/occurrences.cpp
  src/store/instances.cpp
  src/store/time_events.cpp
  src/store/time_goals.cpp
  src/store/time_weather.cpp
  src/store/relations.cpp
  src/store/relations_code.cpp
  src/store/events.cpp
  src/store/events_calendars.cpp
  src/store/events_logs.cpp
  src/store/serve_locks.cpp
  src/store/serve_next.cpp
  src/store/serve_views.cpp
  src/store/merge.cpp
  src/store/smart_next.cpp
  src/store/bridge_reads.cpp
  src/store/code_tasks.cpp
  src/code.cpp
  src/code_threshold.cpp
)
set(ORVANE_STORE_NATIVE_SOURCES
  src/clock_system.cpp
)
