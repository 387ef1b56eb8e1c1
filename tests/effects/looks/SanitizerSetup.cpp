// Under ThreadSanitizer the parallel loops run on the thread that calls them. The sanitizer cannot
// see oneTBB's own hand-offs between its workers (the library is not instrumented) and reports
// each of them as a race; with one thread per loop, what it checks is the code under test: the
// shared table cache, the filter's parameters and the preload queue, used from threads of our own.
#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>

namespace {
const tbb::global_control oneThreadPerLoop(tbb::global_control::max_allowed_parallelism, 1);
}  // namespace
#endif
