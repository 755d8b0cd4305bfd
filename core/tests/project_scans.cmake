# Tests of the scans over entity ids behind the project lists of the
# runner's jobs, the suggestion rows, the node ids and the archive's search
# for facts still to carry.
orvane_add_test(store_project_scans_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_project_scans_test.cpp
  LIBS orvane_store)
