// A host whose own program defines SODummy, the name of the filter's do-nothing routine, then
// loads the shared library: the library still fills and compares its routine slots with its
// own SODummy, so a host routine of that name is called like any other.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "host/driver/driver.h"
#include "host/file/host_files.h"
#include "host/output/output.h"
#include "tests/support/atom_builder.h"
#include "tests/support/symbol_cast.h"

#ifndef KELMO_LIBRARY
#error "KELMO_LIBRARY must name the filter's shared library"
#endif

namespace {

int hostDummyCalls = 0;

}  // namespace

// The program exports it, so without its own binding the library would take this one.
extern "C" void KELMO_CDECL SODummy() { ++hostDummyCalls; }

namespace kelmo::test {
namespace {

host::FilterEntries library;

// Registers the host's SODummy as its character routine, every other routine as given.
void KELMO_CDECL SetRoutineWithHostDummy(int16_t number, SORoutine routine, FilterProc* proc) {
  library.setSoRtn(number, number == kSOEmitChar ? reinterpret_cast<SORoutine>(&SODummy) : routine,
                   proc);
}

TEST(SymbolBinding, TheLibraryComparesSlotsWithItsOwnDummy) {
  void* handle = dlopen(KELMO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* own = dlsym(handle, "SODummy");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own, reinterpret_cast<void*>(&SODummy));

  auto getRtns = As<host::VwGetRtnsFn>(dlsym(handle, "VwGetRtns"));
  VwRtns table{};
  getRtns(&table, host::kHostTableLevel);
  EXPECT_EQ(reinterpret_cast<void*>(table.slot[17]), own);

  ASSERT_TRUE(host::LoadEntries(getRtns, &library));
  host::FilterEntries entries = library;
  entries.setSoRtn = &SetRoutineWithHostDummy;
  Bytes items;
  items.Open("\xA9nam").Append(TextRecord(0, "abc")).Close();
  const Bytes bytes = InMovieUserData(items);
  host::MemoryFile file(bytes.data.data(), static_cast<int64_t>(bytes.size()));
  host::Recorder recorder;
  hostDummyCalls = 0;
  const host::DocumentResult result = host::DriveDocument(entries, &file.slots, &recorder, {});
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(hostDummyCalls, 3);  // one call for each character of the title
  dlclose(handle);
}

}  // namespace
}  // namespace kelmo::test
