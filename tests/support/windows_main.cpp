// The test programs' main under Windows. The tests run on a thread of their own, and the
// program ends only once GoogleTest's watcher of that thread, which a thread-safe GoogleTest
// starts for every thread that asserts, has seen it end and ended too. A program that exits
// while another of its threads waits is what Wine's 32-bit process exit now and then dies on
// (SIGSEGV in that thread's signal handler, inside Wine's ntdll.so), whatever the program.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace {

struct Run {
  int argc;
  char** argv;
  int result;
};

DWORD WINAPI RunTests(void* raw) {
  Run* run = static_cast<Run*>(raw);
  testing::InitGoogleTest(&run->argc, run->argv);
  run->result = RUN_ALL_TESTS();
  return 0;
}

size_t ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  size_t count = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == self ? 1 : 0;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  // As much stack as the main thread has.
  constexpr SIZE_T kStackBytes = 8 * 1024 * 1024;
  Run run{argc, argv, 1};
  HANDLE tests =
      CreateThread(nullptr, kStackBytes, RunTests, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (tests == nullptr) {
    RunTests(&run);
    return run.result;
  }
  WaitForSingleObject(tests, INFINITE);
  CloseHandle(tests);
  constexpr int kWaits = 2000;  // of a millisecond each
  for (int wait = 0; wait < kWaits && ThreadsOfThisProcess() > 1; ++wait) {
    Sleep(1);
  }
  return run.result;
}
