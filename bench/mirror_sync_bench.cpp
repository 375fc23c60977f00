// One refresh of a mirror folder from a source folder (mirror::refresh_mirror, the work of the
// offline mirror's sync without the database), for bench/mirror_sync.sh. Prints
// "<copied files> <unchanged files> <seconds>".
// usage: mirror_sync_bench <source folder> <mirror folder>
#include <chrono>
#include <cstdio>

#include "mirror/engine.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <source folder> <mirror folder>\n", argv[0]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto r = mirror::refresh_mirror(argv[1], argv[2]);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%ju %ju %.4f\n", static_cast<std::uintmax_t>(r->counts.copied_files),
              static_cast<std::uintmax_t>(r->counts.unchanged_files), took.count());
  return 0;
}
