// The machine's own ceiling for -j: a fixed amount of arithmetic split evenly over N forked
// processes, with no file, no system call and nothing shared while they run. How much faster N
// of them finish than one is the most any N workers can gain on this machine (its cores, their
// hardware threads and whatever else runs on it).
//
// usage: kelmo-cores N [STEPS]   (STEPS of the whole work, 400 million by default)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

volatile uint64_t sink;

void Work(uint64_t steps) {
  uint64_t x = 1;
  for (uint64_t i = 0; i < steps; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
  }
  sink = x;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: kelmo-cores N [STEPS]\n");
    return 2;
  }
  const int workers = std::atoi(argv[1]);
  const uint64_t steps = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 400'000'000u;
  for (int i = 0; i < workers; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("kelmo-cores: fork");
      return 1;
    }
    if (pid == 0) {
      Work(steps / static_cast<uint64_t>(workers));
      _exit(0);
    }
  }
  for (int i = 0; i < workers; ++i) {
    wait(nullptr);
  }
  return 0;
}
