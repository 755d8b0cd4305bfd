# The fact journal, log and checkpoint at a million facts (log_bench.cpp).
orvane_add_bench(log_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/log_bench.cpp LIBS orvane_log)
