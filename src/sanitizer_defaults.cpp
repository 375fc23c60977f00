// Defaults of the sanitizer build, read by the sanitizer runtime at start-up. Leak reports are
// suppressed only for system libraries that keep process-long caches on purpose (fontconfig's
// configuration, the GLib type system, GTK and WebKit singletons); a leak in our own code is
// always reported. The application's own crash handler may take fatal signals over from the
// sanitizer (it records the crash, then dies of the same signal).
extern "C" {

const char* __asan_default_options() {
  return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:"
         "check_initialization_order=1:allow_user_segv_handler=1";
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

}  // extern "C"
