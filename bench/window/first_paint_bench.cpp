// Time from starting a program to its first paint, for the loader in its
// countdown mode and for a plain Qt Widgets window, side by side. Paths come
// from the environment (run-bench sets them): QVR_BENCH_LOADER (a copy of
// qvrload carrying the card's image), QVR_BENCH_PLAIN (the plain window) and
// QVR_BENCH_PAINT_FILE, where the first-paint probe loaded into both writes
// the monotonic clock at the first paint and the title of the window painted,
// which must be the one expected (not a message box, say).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

extern char** environ;

namespace {

long long Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The time the probe wrote, or -1 when it wrote none or painted a window of
// another title.
long long PaintTime(const char* path, const std::string& title) {
  long long value = -1;
  if (FILE* file = std::fopen(path, "r")) {
    char painted[256] = {};
    if (std::fscanf(file, "%lld %255[^\n]", &value, painted) != 2 || title != painted) value = -1;
    std::fclose(file);
  }
  return value;
}

void FirstPaint(benchmark::State& state, const char* variable, const std::string& title) {
  const char* program = std::getenv(variable);
  const char* paintFile = std::getenv("QVR_BENCH_PAINT_FILE");
  if (program == nullptr || paintFile == nullptr) {
    state.SkipWithError((std::string(variable) + " or QVR_BENCH_PAINT_FILE not set").c_str());
    return;
  }
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  // The programs' own output (the loader's diagnostic lines) is no concern here.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    ::unlink(paintFile);
    const long long start = Now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const long long painted = PaintTime(paintFile, title);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || painted < start) {
      state.SkipWithError(("the program ended without a first paint of \"" + title + "\"").c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(painted - start) / 1e9);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void PlainQtWindow(benchmark::State& state) { FirstPaint(state, "QVR_BENCH_PLAIN", "Plain Qt window"); }
void LoaderCountdownWindow(benchmark::State& state) {
  FirstPaint(state, "QVR_BENCH_LOADER", "QVR Programming Utility");
}

}  // namespace

BENCHMARK(PlainQtWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(LoaderCountdownWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_MAIN();
