# Tests of the store layer: write path, attribute reads, the read model and
# the item view; the probe cases drive a real data folder with orvane-probe;
# the peers exchange facts between stores on their own journals.
orvane_add_test(store_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_index_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_queries_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_probe_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_peers_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_fold_test.cpp
  LIBS orvane_store)
add_dependencies(store_test orvane-probe)
