// The shared library as a host loads it: the 21 exported names and their aliases; beside them
// only the names of the C interface that programs link, and nothing else.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/driver/driver.h"
#include "host/file/host_files.h"
#include "host/output/output.h"
#include "tests/support/atom_builder.h"
#include "tests/support/symbol_cast.h"

#ifndef KELMO_LIBRARY
#error "KELMO_LIBRARY must name the filter's shared library"
#endif

namespace kelmo::test {
namespace {

// Checks the built shared library from two sides: loaded with dlopen and queried by name, and read
// as an ELF file whose dynamic symbol table is listed. The loaded side resolves symbols through a
// fixture that opens the library before a test and closes it afterwards, then compares addresses,
// calls the entries that do nothing, and drives a small document. The file side is needed because
// dlsym answers only for names it is asked about and so cannot reveal an extra export. Both sides
// share this list, so adding or removing an export changes it and the count of distinct addresses.
const std::vector<std::string> kExportedNames = {
    "VwGetRtns",          "VwStreamOpen",     "VwStreamSection",  "VwStreamRead", "VwStreamClose",
    "VwGetInfo",          "VwGetData",        "VwSetData",        "VwLocalUp",    "VwLocalDown",
    "VwAllocProc",        "VwFreeProc",       "VwSetUser",        "VwSetSoRtn",   "SODummy",
    "VwStreamReadRecord", "VwGetSectionData", "VwSetSectionData", "VwDoSpecial",  "VwStreamSeek",
    "VwStreamTell",
};

// The functions of kelmo/kelmo_c.h.
const std::vector<std::string> kInterfaceNames = {
    "kelmo_open",          "kelmo_open_memory", "kelmo_read",        "kelmo_next_property",
    "kelmo_read_each",     "kelmo_read_stream", "kelmo_read_calls",  "kelmo_error_code",
    "kelmo_error_message", "kelmo_file_id",     "kelmo_format_name", "kelmo_status",
    "kelmo_status_text",   "kelmo_host_calls",  "kelmo_bytes_read",  "kelmo_close",
    "kelmo_version",       "kelmo_cut",         "kelmo_cut_message", "kelmo_walk",
    "kelmo_picture",
};

// A failed assertion in SetUp skips the test body but still runs TearDown, so handle_ stays null
// until dlopen succeeds and is checked before dlclose.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the library's names out of global lookup, so tests reach them through the handle.
    handle_ = dlopen(KELMO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(handle_, RTLD_DI_LINKMAP, &map), 0) << dlerror();
    // The loader's own spelling of the path is kept because dladdr is compared with it, and
    // KELMO_LIBRARY may be spelled differently.
    loadedName_ = map->l_name;
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }

  void* Symbol(const std::string& name) { return dlsym(handle_, name.c_str()); }

  void* handle_ = nullptr;
  std::string loadedName_;
};

TEST_F(Library, EveryNameResolvesInsideTheLibrary) {
  for (const std::string& name : kExportedNames) {
    SCOPED_TRACE(name);
    void* symbol = Symbol(name);
    ASSERT_NE(symbol, nullptr);
    // dlsym on a handle also searches the library's dependencies, so a non-null address is not
    // enough; dladdr tells which object holds it.
    Dl_info info{};
    ASSERT_NE(dladdr(symbol, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), loadedName_);
  }
}

TEST_F(Library, AliasesShareOneAddressAndTheOtherNamesAreDistinct) {
  void* dummy = Symbol("SODummy");
  void* special = Symbol("VwDoSpecial");
  ASSERT_NE(dummy, nullptr);
  ASSERT_NE(special, nullptr);
  EXPECT_NE(dummy, special);
  for (const char* alias : {"VwStreamReadRecord", "VwGetSectionData", "VwSetSectionData"}) {
    EXPECT_EQ(Symbol(alias), dummy) << alias;
  }
  for (const char* alias : {"VwStreamSeek", "VwStreamTell"}) {
    EXPECT_EQ(Symbol(alias), special) << alias;
  }
  std::set<void*> routines;
  for (const std::string& name : kExportedNames) {
    routines.insert(Symbol(name));
  }
  // Of 21 names, SODummy has three aliases and VwDoSpecial two, which leaves 21 - 3 - 2 = 16
  // addresses.
  EXPECT_EQ(routines.size(), 16u);
}

// The names of the defined global and weak symbols in the file's dynamic symbol table.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> DefinedDynamicSymbols(const std::vector<char>& image) {
  std::set<std::string> names;
  Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  auto section = [&](size_t index) {
    Shdr shdr;
    // Headers and symbols are copied out with memcpy, as their offsets in a char buffer need not
    // be aligned for the struct.
    std::memcpy(&shdr, image.data() + header.e_shoff + index * header.e_shentsize, sizeof shdr);
    return shdr;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Shdr table = section(i);
    if (table.sh_type != SHT_DYNSYM) {
      continue;
    }
    // For a symbol table, sh_link is the section index of the string table that its st_name
    // offsets point into.
    const Shdr strings = section(table.sh_link);
    for (size_t offset = 0; offset + sizeof(Sym) <= table.sh_size; offset += table.sh_entsize) {
      Sym symbol;
      std::memcpy(&symbol, image.data() + table.sh_offset + offset, sizeof symbol);
      // The binding is the high four bits in both ELF classes: an st_info of 0x12 gives 1,
      // STB_GLOBAL, with type 2 in the low bits.
      const unsigned binding = symbol.st_info >> 4;
      // Undefined entries are imports, and the table's empty first entry is dropped here too.
      if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) {
        continue;
      }
      names.insert(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(LibraryFile, ExportsExactlyTheTwentyOneNamesAndTheCInterface) {
  std::ifstream in(KELMO_LIBRARY, std::ios::binary);
  ASSERT_TRUE(in) << KELMO_LIBRARY;
  const std::vector<char> image{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // The identification bytes must be present before the magic and the class byte are read.
  ASSERT_GE(image.size(), static_cast<size_t>(EI_NIDENT));
  ASSERT_EQ(std::memcmp(image.data(), ELFMAG, SELFMAG), 0);
  // The class byte picks the struct layouts, since 32-bit and 64-bit files differ in field sizes
  // and order.
  const std::set<std::string> names =
      image[EI_CLASS] == ELFCLASS64
          ? DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image)
          : DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
  std::set<std::string> expected(kExportedNames.begin(), kExportedNames.end());
  expected.insert(kInterfaceNames.begin(), kInterfaceNames.end());
  EXPECT_EQ(names, expected);
}

TEST_F(Library, NoOpEntriesGiveZeroWhateverTheyArePassed) {
  using NoOp = uint16_t (*)(uint32_t, const void*, uint32_t, uint32_t);
  using Dummy = void (*)(uint32_t, uint32_t, uint32_t);
  const uint32_t marker = 0xDEADBEEF;
  for (const char* name : {"VwDoSpecial", "VwStreamSeek", "VwStreamTell"}) {
    // The same address is called through two signatures, with no arguments and with four, and must
    // give zero for both.
    EXPECT_EQ(As<uint16_t (*)()>(Symbol(name))(), 0) << name;
    EXPECT_EQ(As<NoOp>(Symbol(name))(7, &marker, 0xFFFFFFFF, 2), 0) << name;
  }
  for (const char* name :
       {"SODummy", "VwStreamReadRecord", "VwGetSectionData", "VwSetSectionData"}) {
    // The signature returns void, so there is no value to compare; the test requires only that the
    // call comes back.
    As<Dummy>(Symbol(name))(1, 2, 3);
  }
}

TEST_F(Library, EntryTableHoldsTheExportedAddresses) {
  VwRtns table{};
  As<host::VwGetRtnsFn>(Symbol("VwGetRtns"))(&table, 30);
  // The array index is the table slot: VwDoSpecial fills both 3 and 4, and VwStreamClose comes
  // last, at 14.
  const char* const bySlot[] = {
      "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwDoSpecial", "VwDoSpecial",
      "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",   "VwLocalDown",
      "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",  "VwStreamClose",
  };
  for (int slot = 0; slot < 15; ++slot) {
    EXPECT_EQ(As<VwEntry>(Symbol(bySlot[slot])), table.slot[slot]) << slot;
  }
  EXPECT_EQ(As<VwEntry>(Symbol("SODummy")), table.slot[17]);
  EXPECT_EQ(As<VwEntry>(Symbol("VwDoSpecial")), table.slot[18]);
}

TEST_F(Library, DrivesADocumentThroughItsOwnTable) {
  host::FilterEntries entries{};
  // The entries come from the loaded library's VwGetRtns, so the drive below runs its code through
  // the table it filled in.
  ASSERT_TRUE(host::LoadEntries(As<host::VwGetRtnsFn>(Symbol("VwGetRtns")), &entries));
  Bytes bytes;
  bytes.Atom("ftyp", Bytes().Code("isom").U32(0)).Atom("free", Bytes().Zeros(4));
  host::MemoryFile file(bytes.data.data(), static_cast<int64_t>(bytes.size()));
  host::Recorder recorder;
  const host::DocumentResult result =
      host::DriveDocument(entries, &file.slots, &recorder, host::DocumentOptions{});
  EXPECT_EQ(result.openStatus, 0);
  EXPECT_EQ(result.formatName, "MPEG-4 File");
  EXPECT_TRUE(result.ended);
  // The file has no movie atom, so the trace holds just the section's opening calls and two
  // breaks, with no property tags.
  EXPECT_EQ(recorder.TraceLines(),
            (std::vector<std::string>{"SOSectionKind 9 0 0", "SOCharSet 80101",
                                      "SOSectionInfo 1b 4000 0 0", "SOEmitBreak b 0",
                                      "SOEmitBreak 2 0"}));
  EXPECT_GT(file.Calls(host::HostCall::kRead), 0u);
}

}  // namespace
}  // namespace kelmo::test
