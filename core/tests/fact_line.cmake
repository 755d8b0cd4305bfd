# The journal-form fact reader against the general one, on generated lines.
orvane_add_test(fact_line_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fact_line_test.cpp
  LIBS orvane_base)
