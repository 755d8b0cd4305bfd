# Tests of merging duplicates, smart-next scores and the bridges' reads.
orvane_add_test(store_merge_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_merge_test.cpp
  LIBS orvane_store)
