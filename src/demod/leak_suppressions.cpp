// liquid-dsp 1.5.0 leaks a small search object each time it designs the
// multi-stage resampler's filters (qs1dsearch_create inside msresamp); that
// leak is the library's, not the demodulator's. Without a sanitizer
// nothing calls this. The name is the sanitizer runtime's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier, readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:qs1dsearch_create\n";
}
