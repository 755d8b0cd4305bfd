# Tests of the bridges' text readers (Sentry references, release marker)
# and of the store reads built on them.
orvane_add_test(bridge_refs_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bridge_refs_test.cpp
  LIBS orvane_base)
orvane_add_test(store_bridge_reads_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_bridge_reads_test.cpp
  LIBS orvane_store)
