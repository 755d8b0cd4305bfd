# Tests of the store's operations on contexts, participants and access
# points, feature switches, comments, item creation and the caller.
orvane_add_test(store_ops_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_create_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_contexts_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_identity_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_caller_test.cpp
  LIBS orvane_store)
