# Tests of the store's web links, lookups, saved views and node records.
orvane_add_test(store_links_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_links_test.cpp
  LIBS orvane_store)
