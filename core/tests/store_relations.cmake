# Tests of the store's relations between items and the code-children repair.
orvane_add_test(store_relations_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_relations_test.cpp
  LIBS orvane_store)
