// Hashing throughput of files::sha256_file_hex over every regular file of a folder, for
// bench/hash_throughput.sh. Prints one line per run: "<bytes> <seconds>".
// usage: hash_file_bench <folder> [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_ops.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [runs]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(argv[1])) {
    if (e.is_regular_file()) {
      files.push_back(e.path());
      bytes += e.file_size();
    }
  }
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (const fs::path& p : files) {
      if (!files::sha256_file_hex(p)) {
        std::fprintf(stderr, "cannot hash %s\n", p.c_str());
        return 1;
      }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%ju %.4f\n", bytes, took.count());
  }
  return 0;
}
