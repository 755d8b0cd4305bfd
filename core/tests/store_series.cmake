# Tests of recurring series: completing occurrences, series on two devices,
# the series reads and the repair pass.
orvane_add_test(store_series_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_series_test.cpp
  LIBS orvane_store)
