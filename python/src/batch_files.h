#pragma once
// The batch's side of the extension module: the planning and the per-file
// task of python3 -m thinning.batch, which are thin -o DIR's own (the
// options parsed by thin's parser, the files and records written by thin's
// code), so a batch and thin -o write the same files and resume each
// other's work.

#include <pybind11/pybind11.h>

#include "plugin.h"

namespace FilterSpace::Python {

using PluginSource = const thin::Plugin& (*)();

// Adds plan_batch and batch_file to the module; `plugin` gives the loaded
// plug-in.
void AddBatchFunctions(pybind11::module_& m, PluginSource plugin);

}  // namespace FilterSpace::Python
