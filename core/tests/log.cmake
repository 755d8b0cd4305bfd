# Tests of the log layer: journal, fact log, archive side, ranges, ids and
# ordering keys. The journal's cross-process cases run orvane-probe.
orvane_add_test(log_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/file_lock_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ranges_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ids_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/short_id_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fractional_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sync_state_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fact_log_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/archive_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/journal_test.cpp
  LIBS orvane_log)
