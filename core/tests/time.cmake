# Tests of the time records of the model and of the time layer.
orvane_add_test(time_records_test
  SOURCES tests/time_records_test.cpp
  LIBS orvane_model)
