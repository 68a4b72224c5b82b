// The command's inputs: the library's walk, which kelmo_walk gives programs, by the names the
// command's parts use.
#pragma once

#include "api/walk.h"

namespace kelmo::cli {

using api::ExpandInputs;
using api::HasMediaExtension;
using api::InputList;
using api::InputTables;
using api::NamesDirectory;

}  // namespace kelmo::cli
