# Tests of the model's records and their JSON forms. The golden test reads
# the fixture files of tests/golden and also runs them through orvane-probe.
orvane_add_test(model_test
  SOURCES
    tests/model_test.cpp
    tests/model_golden_test.cpp
    probe/records_model.cpp
    probe/records_time.cpp
  LIBS orvane_model orvane_log)
target_compile_definitions(model_test PRIVATE ORVANE_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/golden")
add_dependencies(model_test orvane-probe)
