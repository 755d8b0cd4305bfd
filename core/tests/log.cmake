# Tests of the log layer: journal, fact log, archive side, ranges, ids and
# ordering keys. The journal's cross-process cases run orvane-probe.
orvane_add_test(log_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/file_lock_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ranges_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ids_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/short_id_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fractional_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sync_state_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fact_log_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fact_log_model_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/archive_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/journal_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/journal_read_test.cpp
  LIBS orvane_log)

# The checkpoint of the fold against the journal's own load, on real files.
orvane_add_test(log_checkpoint_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/log_checkpoint_test.cpp
  LIBS orvane_store)

# A checkpoint writer killed with kill -9, and what the next open gives.
add_test(NAME log_checkpoint_crash COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/log_checkpoint_crash_test.sh)
set_tests_properties(log_checkpoint_crash PROPERTIES ENVIRONMENT "ORVANE_BIN=${CMAKE_BINARY_DIR}/bin" TIMEOUT 300)

# The web view's digest, built natively so it can be checked against OpenSSL.
orvane_add_test(digest_portable_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/base/digest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/base/digest_portable.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/digest_portable_test.cpp
  LIBS OpenSSL::Crypto)
target_include_directories(digest_portable_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

# The journal across real processes: orvane-probe, flock(1) and kill -9.
add_test(NAME journal_processes COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/journal_processes_test.sh)
set_tests_properties(journal_processes PROPERTIES ENVIRONMENT "ORVANE_BIN=${CMAKE_BINARY_DIR}/bin" TIMEOUT 300)

# Several processes on one device file, some killed while they write.
add_test(NAME journal_one_device COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/journal_one_device_test.sh)
set_tests_properties(journal_one_device PROPERTIES ENVIRONMENT "ORVANE_BIN=${CMAKE_BINARY_DIR}/bin" TIMEOUT 300)
