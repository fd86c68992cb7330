// The start-up copy of a StartUp folder that holds a 2 GiB file with no data in it (a disk image
// made with truncate): the time the window waits for the copy at start. The folders are made in
// LUPINARA_BENCH_FOLDER, or else in the temporary folder; the file system there decides whether
// holes can be kept.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "posix/PosixFiles.h"
#include "rtl/Rtl.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchFolder() {
  const char* chosen = std::getenv("LUPINARA_BENCH_FOLDER");
  return fs::path(chosen && *chosen ? chosen : fs::temp_directory_path().string()) / "lupinara-startup-bench";
}

void StartupCopyOfSparseFile(benchmark::State& state) {
  const fs::path root = BenchFolder(), from = root / "StartUp", to = root / "appdata";
  fs::remove_all(root);
  fs::create_directories(from);
  const off_t size = off_t(state.range(0)) << 20;
  const int file = ::open((from / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file == -1 || ::ftruncate(file, size) != 0) {
    state.SkipWithError("cannot make the sparse file");
    return;
  }
  ::close(file);
  const auto files = posix::MakeFileSystem();
  for (auto _ : state) {
    rtl::CopyStartupFiles(*files, from, to);
    state.PauseTiming();
    struct stat copy {};
    if (::stat((to / "big.bin").c_str(), &copy) != 0 || copy.st_size != size)
      state.SkipWithError("no whole copy");
    state.counters["copy_MiB_on_disk"] = double(copy.st_blocks) * 512 / (1 << 20);
    fs::remove_all(to);
    state.ResumeTiming();
  }
  fs::remove_all(root);
}
BENCHMARK(StartupCopyOfSparseFile)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
