# The item listings: the filter test, sort keys, what's-next mode, lists,
# groups and sidebar keys.
orvane_add_test(store_listing_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_listing_test.cpp
  LIBS orvane_store)
