# Tests of the log layer: journal, fact log, archive side, ranges, ids and
# ordering keys. The journal's cross-process cases run orvane-probe.
orvane_add_test(log_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/file_lock_test.cpp
  LIBS orvane_log)
