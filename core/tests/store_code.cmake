# Code tasks: the catalogue, the threshold barrier, due tasks and runs.
orvane_add_test(store_code_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_code_test.cpp
  LIBS orvane_store)
