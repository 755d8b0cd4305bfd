# Locks, runs and snoozes, and the what's-next feed.
orvane_add_test(store_serve_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_serve_test.cpp
  LIBS orvane_store)
