# Fault tests of the store: a journal that fails part-way through an
# operation of several writes.
orvane_add_test(store_fault_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_fault_test.cpp
  LIBS orvane_store)
