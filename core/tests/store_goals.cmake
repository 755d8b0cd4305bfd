# Tests of goal instances, release steps and the small store operations,
# and of the date resolver on its own sources and on the store.
orvane_add_test(store_goals_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_goals_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_release_steps_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_small_ops_test.cpp
  LIBS orvane_store)
orvane_add_test(time_resolver_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/time_resolver_test.cpp
  LIBS orvane_store)
