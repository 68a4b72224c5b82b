// kelmo.exe: the kelmo command for Windows. It loads kelmo.dll by name as a host does, resolves
// the 21 exported names, takes the entry points from the library's own table, and then reads
// and renders files exactly as the native command does.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "frame/filter.h"
#include "host/driver/driver.h"

namespace {

constexpr const char* kLibrary = "kelmo.dll";

// The library's names: each routine's own name, then the further names of the two aliased ones.
constexpr const char* kRoutineNames[] = {
    "VwGetRtns", "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamClose", "VwGetInfo",
    "VwGetData", "VwSetData",    "VwLocalUp",       "VwLocalDown",  "VwAllocProc",   "VwFreeProc",
    "VwSetUser", "VwSetSoRtn",   "VwDoSpecial",     "SODummy",
};
struct Alias {
  const char* name;
  const char* routine;
};
constexpr Alias kAliases[] = {
    {"VwStreamReadRecord", "SODummy"}, {"VwGetSectionData", "SODummy"},
    {"VwSetSectionData", "SODummy"},   {"VwStreamSeek", "VwDoSpecial"},
    {"VwStreamTell", "VwDoSpecial"},
};

// The entry table's slots that hold exported routines, by the routine's name.
struct TableSlot {
  int slot;
  const char* routine;
};
constexpr TableSlot kTableSlots[] = {
    {0, "VwStreamOpen"}, {1, "VwStreamSection"}, {2, "VwStreamRead"},   {3, "VwDoSpecial"},
    {4, "VwDoSpecial"},  {5, "VwGetInfo"},       {6, "VwGetData"},      {7, "VwSetData"},
    {8, "VwLocalUp"},    {9, "VwLocalDown"},     {10, "VwAllocProc"},   {11, "VwFreeProc"},
    {12, "VwSetUser"},   {13, "VwSetSoRtn"},     {14, "VwStreamClose"}, {17, "SODummy"},
    {18, "VwDoSpecial"},
};

using Address = void (*)();

// The arguments as UTF-8, the encoding paths have everywhere else in the host.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), bytes, nullptr, nullptr);
    }
    argument.resize(std::strlen(argument.c_str()));
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

Address Resolve(HMODULE library, const char* name) {
  return reinterpret_cast<Address>(GetProcAddress(library, name));
}

// Resolves every name and checks that the aliases and the entry table agree with the routines.
// On a fault, says which in *error.
bool ResolveLibrary(HMODULE library, kelmo::host::VwGetRtnsFn* getRtns, std::string* error) {
  for (const char* name : kRoutineNames) {
    if (Resolve(library, name) == nullptr) {
      *error = std::string(kLibrary) + " does not export " + name;
      return false;
    }
  }
  for (const Alias& alias : kAliases) {
    const Address address = Resolve(library, alias.name);
    if (address == nullptr) {
      *error = std::string(kLibrary) + " does not export " + alias.name;
      return false;
    }
    if (address != Resolve(library, alias.routine)) {
      *error = std::string(alias.name) + " is not " + alias.routine + " in " + kLibrary;
      return false;
    }
  }
  *getRtns = reinterpret_cast<kelmo::host::VwGetRtnsFn>(Resolve(library, "VwGetRtns"));
  VwRtns table{};
  (*getRtns)(&table, kelmo::host::kHostTableLevel);
  for (const TableSlot& entry : kTableSlots) {
    if (reinterpret_cast<Address>(table.slot[entry.slot]) != Resolve(library, entry.routine)) {
      *error = "slot " + std::to_string(entry.slot) + " of the entry table is not " + entry.routine;
      return false;
    }
  }
  return true;
}

// Loads kelmo.dll by name and checks its names and table; the library stays loaded until exit.
bool LoadedFilter(kelmo::host::VwGetRtnsFn* getRtns, std::string* error) {
  const HMODULE library = LoadLibraryA(kLibrary);
  if (library == nullptr) {
    *error = std::string(kLibrary) + " cannot be loaded (error " +
             std::to_string(static_cast<unsigned>(GetLastError())) + ")";
    return false;
  }
  return ResolveLibrary(library, getRtns, error);
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end with a line feed on every platform: no translation to CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> utf8 = Utf8Arguments();
  std::vector<char*> pointers;
  for (std::string& argument : utf8) {
    pointers.push_back(argument.data());
  }
  if (static_cast<int>(pointers.size()) == argc) {
    pointers.push_back(nullptr);
    argv = pointers.data();
  }
  return kelmo::cli::RunCommand(argc, argv, &LoadedFilter);
}
