# The store at 100,000 items: open, index, item reads, write then read (store_bench.cpp).
orvane_add_bench(store_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_bench.cpp LIBS orvane_store)
