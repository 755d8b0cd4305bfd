# Source lists of the core, one list per layer, whose files sit in the
# layer's folder of src/ (src/base, src/log, ...). The wasm build compiles the
# portable lists; a file that needs the platform goes in a *_NATIVE list, and
# one that stands in for the platform in the web view in a *_WASM list.

# orvane_base: results and errors, the JSON layer, the fact record, helpers.
set(ORVANE_BASE_SOURCES
  src/base/digest.cpp
  src/base/error.cpp
  src/base/json.cpp
  src/base/json_read.cpp
  src/base/fact.cpp
  src/base/fact_value.cpp
  src/base/sym.cpp
  src/base/text.cpp
  src/base/form.cpp
  src/base/fold_text.cpp
  src/base/base64.cpp
  src/base/http.cpp
  src/base/zip.cpp
)
set(ORVANE_BASE_NATIVE_SOURCES
  src/base/digest_openssl.cpp
  src/base/parallel.cpp
  src/base/zip_crc_zlib.cpp
)
set(ORVANE_BASE_WASM_SOURCES
  src/base/digest_portable.cpp
  src/base/zip_crc_portable.cpp
)

# orvane_log: journal, fact log, archive side, ranges, ids, ordering keys.
set(ORVANE_LOG_SOURCES
  src/log/ranges.cpp
  src/log/journal.cpp
  src/log/log.cpp
  src/log/log_read.cpp
  src/log/log_apply.cpp
  src/log/log_remove.cpp
  src/log/log_fold_image.cpp
  src/log/archive.cpp
  src/log/ids.cpp
  src/log/short_id.cpp
  src/log/fractional.cpp
  src/log/sync_state.cpp
  src/log/cloud_folder.cpp
)
set(ORVANE_LOG_NATIVE_SOURCES
  src/log/file_lock.cpp
  src/log/fs.cpp
  src/log/file_journal.cpp
  src/log/log_checkpoint.cpp
  src/log/log_checkpoint_format.cpp
  src/log/log_checkpoint_read.cpp
  src/log/log_checkpoint_tail.cpp
  src/log/log_checkpoint_write.cpp
  src/log/mapped_read.cpp
)

# orvane_cloud: what a sync pass exchanges and keeps, short of the engine:
# requests and answers, providers and their sign-in forms, the sync state,
# fact batches, packs, archive and regrouped files, presence, blobs and
# archive copies. The folder stores of blobs and copies are native.
set(ORVANE_CLOUD_SOURCES
  src/cloud/cloud_api.cpp
  src/cloud/sign_in.cpp
  src/cloud/google_sign_in.cpp
  src/cloud/google_drive.cpp
  src/cloud/dropbox.cpp
  src/cloud/cloud_state.cpp
  src/cloud/batches.cpp
  src/cloud/packs.cpp
  src/cloud/archive_files.cpp
  src/cloud/presence.cpp
  src/cloud/blobs.cpp
  src/cloud/copies.cpp
)
set(ORVANE_CLOUD_NATIVE_SOURCES
  src/cloud/folder_blobs.cpp
  src/cloud/folder_copies.cpp
)

# orvane_model: the model types and their JSON forms.
set(ORVANE_MODEL_SOURCES
  src/model/activity.cpp
  src/model/base_fields.cpp
  src/model/calendar.cpp
  src/model/changelog.cpp
  src/model/update_state.cpp
  src/model/contexts.cpp
  src/model/enums.cpp
  src/model/event.cpp
  src/model/filter.cpp
  src/model/flags.cpp
  src/model/item.cpp
  src/model/links.cpp
  src/model/lists.cpp
  src/model/line_scan.cpp
  src/model/markers.cpp
  src/model/names.cpp
  src/model/participant.cpp
  src/model/relay.cpp
  src/model/stavel.cpp
  src/model/stavel_fix.cpp
  src/model/stavel_settings.cpp
  src/model/posthog.cpp
  src/model/release_marker.cpp
  src/model/sentry_refs.cpp
  src/model/suggestions.cpp
  src/model/tool_records.cpp
  src/model/verdict.cpp
  src/model/release_step.cpp
  src/model/github.cpp
  src/model/github_device.cpp
  src/model/github_items.cpp
  src/model/released_in.cpp
  src/model/release_cut.cpp
  src/model/release_fetch.cpp
  src/model/release_notes.cpp
  src/model/release_records.cpp
  src/model/release_state.cpp
  src/model/release_workflows.cpp
  src/model/release_view.cpp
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
  src/time/civil.cpp
  src/time/tz.cpp
  src/time/period.cpp
  src/time/recurrence.cpp
  src/time/holidays.cpp
  src/time/frequency.cpp
  src/time/weather.cpp
  src/time/time_resolver.cpp
)
set(ORVANE_TIME_NATIVE_SOURCES
  src/time/tz_native.cpp
)
set(ORVANE_TIME_WASM_SOURCES
  src/time/tz_wasm.cpp
)

# orvane_store: the Store, its read model and its operations.
set(ORVANE_STORE_SOURCES
  src/store/store.cpp
  src/store/system.cpp
  src/store/reads.cpp
  src/store/entities.cpp
  src/store/cloud/archiving.cpp
  src/store/cloud/remote.cpp
  src/store/cloud/presences.cpp
  src/store/cloud/blob_refs.cpp
  src/store/cloud/keepers.cpp
  src/store/caller.cpp
  src/store/operation.cpp
  src/store/index.cpp
  src/store/index_state.cpp
  src/store/statuses.cpp
  src/store/items/checklist.cpp
  src/store/isolate.cpp
  src/store/item_view.cpp
  src/store/queries.cpp
  src/store/cloud/pass_checks.cpp
  src/store/selections.cpp
  src/store/people/contexts.cpp
  src/store/people/participants.cpp
  src/store/people/roster_edits.cpp
  src/store/people/declarations.cpp
  src/store/people/access_points.cpp
  src/store/features.cpp
  src/store/items/comments.cpp
  src/store/items/create.cpp
  src/store/delivery/delivery_settings.cpp
  src/store/items/projects.cpp
  src/store/delivery/stavel_lines.cpp
  src/store/delivery/stavel_change.cpp
  src/store/delivery/stavel_records.cpp
  src/store/delivery/stavel_config.cpp
  src/store/delivery/stavel_view.cpp
  src/store/delivery/bridge_items.cpp
  src/store/listing.cpp
  src/store/listing_filter.cpp
  src/store/listing_next.cpp
  src/store/listing_rows.cpp
  src/store/items/lists.cpp
  src/store/items/sidebar.cpp
  src/store/items/preview.cpp
  src/store/items/attachments.cpp
  src/store/items/manual_order.cpp
  src/store/items/triage.cpp
  src/store/serving/passes.cpp
  src/store/items/status.cpp
  src/store/items/status_reads.cpp
  src/store/items/closing.cpp
  src/store/items/field_edits.cpp
  src/store/items/retype.cpp
  src/store/delivery/feature_flags.cpp
  src/store/items/web_links.cpp
  src/store/items/lookups.cpp
  src/store/serving/views.cpp
  src/store/serving/presets.cpp
  src/store/people/agent_keys.cpp
  src/store/serving/queues.cpp
  src/store/serving/rank_groups.cpp
  src/store/time/time_zone.cpp
  src/store/time/time_steps.cpp
  src/store/time/time_resolve.cpp
  src/store/time/series_reads.cpp
  src/store/time/occurrences.cpp
  src/store/time/series_chain.cpp
  src/store/time/series_completion.cpp
  src/store/time/series_repair.cpp
  src/store/time/goals.cpp
  src/store/time/alerts.cpp
  src/store/time/completion_removal.cpp
  src/store/time/time_weather.cpp
  src/store/items/relations.cpp
  src/store/items/code_children.cpp
  src/store/time/events.cpp
  src/store/time/calendars.cpp
  src/store/time/google_calendar.cpp
  src/store/activity/item_logs.cpp
  src/store/serving/locks.cpp
  src/store/serving/sessions.cpp
  src/store/activity/activity.cpp
  src/store/activity/activity_suggestions.cpp
  src/store/serving/feed_cache.cpp
  src/store/serving/feed_update.cpp
  src/store/serving/focus.cpp
  src/store/serving/serving.cpp
  src/store/releases/release_steps.cpp
  src/store/releases/release_host.cpp
  src/store/releases/release_panel.cpp
  src/store/releases/release_readers.cpp
  src/store/releases/release_view_build.cpp
  src/store/serving/serving_views.cpp
  src/store/items/merge.cpp
  src/store/serving/smart_scores.cpp
  src/store/activity/suggestions.cpp
  src/store/activity/learning.cpp
  src/store/activity/search.cpp
  src/store/activity/feed.cpp
  src/store/delivery/bridge_reads.cpp
  src/store/releases/in_flight.cpp
  src/store/releases/next_release.cpp
  src/store/releases/next_release_fetch.cpp
  src/store/releases/launch_line.cpp
  src/store/releases/release_note_edit.cpp
  src/store/releases/next_version.cpp
  src/store/releases/release_requests.cpp
  src/store/releases/release_rows.cpp
  src/store/items/code_tasks.cpp
  src/store/items/code.cpp
  src/store/items/code_threshold.cpp
  src/store/documents/documents.cpp
  src/store/documents/document_writes.cpp
  src/store/documents/document_export.cpp
)
set(ORVANE_STORE_NATIVE_SOURCES
  src/store/clock_system.cpp
)

# orvane_sync: the sync engine over the store: its memory of a pass, its
# planning, taking downloaded files in.
set(ORVANE_SYNC_SOURCES
  src/sync/ingest.cpp
  src/sync/memory.cpp
  src/sync/plans.cpp
  src/sync/cloud_sync.cpp
  src/sync/cloud_sync_answers.cpp
)

# orvane_mirror: the session relay's logic (hook events, answers to the
# agent, transcript lines), shared by the runner and the desktop.
set(ORVANE_MIRROR_SOURCES
  src/mirror/mirror.cpp
)

# orvane_doc_text: the collaborative text of document bodies.
set(ORVANE_DOC_TEXT_SOURCES
  src/doc_text/doc_text.cpp
)

# orvane_tools: the agents' tool catalogue, the rules over tool grants, and
# the tool calls (one *_calls.cpp per group of tools, each adding its routes).
set(ORVANE_TOOLS_SOURCES
  src/tools/schema.cpp
  src/tools/catalogue.cpp
  src/tools/work_tools.cpp
  src/tools/collaboration_tools.cpp
  src/tools/item_tools.cpp
  src/tools/delivery_tools.cpp
  src/tools/document_tools.cpp
  src/tools/grants.cpp
  src/tools/args.cpp
  src/tools/answers.cpp
  src/tools/dispatch.cpp
  src/tools/item_calls.cpp
  src/tools/item_life_calls.cpp
  src/tools/item_time_calls.cpp
  src/tools/item_focus_calls.cpp
  src/tools/work_calls.cpp
  src/tools/people_calls.cpp
  src/tools/activity_calls.cpp
  src/tools/activity_suggestion_calls.cpp
  src/tools/activity_learning_calls.cpp
  src/tools/document_calls.cpp
)
