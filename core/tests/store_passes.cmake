# Tests of the checks the archive step and the cloud sync passes apply.
orvane_add_test(store_passes_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/store_pass_checks_test.cpp
  LIBS orvane_store)
