# Tests of the row rules of the release state: GitHub jobs, runs and
# workflows, the doctor's check rows, and the release rows read from the store.
orvane_add_test(release_state_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/release_state_test.cpp
  LIBS orvane_model)
orvane_add_test(store_release_rows_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_release_rows_test.cpp
  LIBS orvane_store)
