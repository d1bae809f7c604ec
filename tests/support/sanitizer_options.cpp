// Run-time defaults of the sanitizer runtime for every program of a
// sanitizer build (the variable ASAN_OPTIONS still adds to them).
//
// libjpeg, which the image library opens at run time, keeps a thread-local
// word. Its block is malloc'd by the C library, and this sanitizer runtime
// guesses a block's bounds from a header it assumes lies in front of the
// block whenever the block starts 16 bytes into a page. The allocator's own
// chunk header stands there instead, so the leak check at exit scans from a
// wild address and dies ("Tracer caught signal 11"), on whichever run the
// block happens to land there. Without the tracking of such blocks the leak
// check still sees them: they are reached through the thread's block table.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}
