# Tests of the store's time reads: series, occurrences, events, goals and
# the first frost, on a store over a memory journal with a fixed clock.
orvane_add_test(store_time_test
  SOURCES tests/store_time_test.cpp
  LIBS orvane_store)
