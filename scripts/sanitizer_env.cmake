# Read by CTest in a Sanitize or Thread build tree. Options already in the
# environment win, so one run can change them.
if(NOT DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1")
endif()
if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
endif()
# The libraries built elsewhere (cpp-httplib's) are not instrumented: the
# sanitizer sees the memcpy and memcmp they call but not all of their
# synchronization (a static's once-only set-up), and reports races that are
# none. Only calls from code built here are judged; its races still show.
if(NOT DEFINED ENV{TSAN_OPTIONS})
  set(ENV{TSAN_OPTIONS} "halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endif()
