# Tests of the time records of the model and of the time layer.
orvane_add_test(time_records_test
  SOURCES tests/time_records_test.cpp
  LIBS orvane_model)

# Some cases run the machine's own tools (zdump, python3's zoneinfo, ncal)
# as independent sources; they skip where a tool is missing.
orvane_add_test(time_test
  SOURCES tests/civil_period_test.cpp tests/tz_test.cpp tests/recurrence_test.cpp tests/holidays_test.cpp
          tests/frequency_test.cpp tests/weather_test.cpp
  LIBS orvane_time)
