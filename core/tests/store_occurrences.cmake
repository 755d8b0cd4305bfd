# Tests of the occurrences of recurring items between two times, on a store
# over a memory journal with a fixed clock.
orvane_add_test(store_occurrences_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_occurrences_test.cpp
  LIBS orvane_store)
