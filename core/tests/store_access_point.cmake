# The access point a process declares.
orvane_add_test(store_access_point_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_access_point_test.cpp
  LIBS orvane_store)
