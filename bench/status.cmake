# Status changes with their side effects on a store of 100,000 items (status_bench.cpp).
orvane_add_bench(status_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/status_bench.cpp LIBS orvane_store)
