# Tests of status changes, closing, field edits and retyping.
orvane_add_test(store_status_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_status_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_closing_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_update_test.cpp
  LIBS orvane_store)
