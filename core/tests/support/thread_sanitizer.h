// Whether ThreadSanitizer watches this build. It runs a thread of its own
// beside the program's once any other starts, and a child forked from a
// process running threads dies at its first thread: a case that forks so,
// or that counts the process's threads, is left out under it.
#pragma once

namespace orvane {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace orvane
