# Item listings with filters over a store of 100,000 items (listing_bench.cpp).
orvane_add_bench(listing_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/listing_bench.cpp LIBS orvane_store)
