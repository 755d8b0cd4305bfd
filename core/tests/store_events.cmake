# Tests of the store's events, waits, calendars, assistant calendar and item logs.
orvane_add_test(store_events_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_events_test.cpp
  LIBS orvane_store)
