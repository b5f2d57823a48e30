// Defaults of the sanitizers for this test binary; the environment's
// options still come on top.

// Qt blends large images on its own thread pool, synchronised in ways
// ThreadSanitizer cannot see inside the uninstrumented library; the heap
// and copy calls Qt makes there would be reported as races. Races are
// still found wherever instrumented code (ours) takes part.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
