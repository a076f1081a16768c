/*
 * Binds the planning and the per-file step of a batch to Python. Both calls turn their argument
 * list into options through BatchOptions, which reports bad arguments as ValueError, then get the
 * plug-in and do the work with the GIL released. Results are gathered in a local and made into a
 * tuple once the GIL is held again.
 */
#include "batch_files.h"

#include <pybind11/stl.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "options.h"

namespace py = pybind11;

namespace FilterSpace::Python {
namespace {

// thin's options for `thin -o DIR ARGS...`, as thin's own parser reads
// them. Throws ValueError with thin's message.
thin::Options BatchOptions(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"thin"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::ostringstream out, err;
    auto parsed = thin::ParseCommandLine(all, out, err);
    // An int in place of options means the parser ended the run itself. Only the first line of its
    // error text goes into the exception; if it wrote none there, the fixed message stands in.
    if (std::holds_alternative<int>(parsed)) {
        std::string message = err.str();
        if (const auto end = message.find('\n'); end != std::string::npos) message.resize(end);
        throw py::value_error(message.empty() ? "not options of thin -o DIR" : message);
    }
    thin::Options o = std::get<thin::Options>(std::move(parsed));
    if (!o.Batch()) throw py::value_error("the options name no output folder (-o DIR)");
    // Set after parsing, so it holds whatever the arguments say.
    o.quiet = true;
    return o;
}

py::tuple PlanBatch(PluginSource plugin, const std::vector<std::string>& arguments) {
    const thin::Options o = BatchOptions(arguments);
    thin::BatchPlan plan;
    {
        // The plan is declared outside this block because the tuple below needs the GIL, which
        // returns when the block ends, also on an exception.
        const py::gil_scoped_release nogil;
        plan = thin::PlanBatch(plugin(), o);
    }
    return py::make_tuple(plan.refusal, plan.reasons, plan.partials_removed);
}

py::tuple BatchFile(PluginSource plugin, const std::vector<std::string>& arguments) {
    const thin::Options o = BatchOptions(arguments);
    if (o.inputs.size() != 1) throw py::value_error("batch_file thins one input");
    thin::BatchFileResult result;
    {
        const py::gil_scoped_release nogil;
        // The plug-in is fetched inside the try, so a failed load also comes back as code 1 with
        // its message, while bad arguments have already raised above.
        try {
            result = thin::ThinBatchFile(plugin(), o, o.inputs.front(), 1);
        } catch (const std::exception& e) {
            result.code = 1;
            result.message = e.what();
        }
    }
    return py::make_tuple(result.code, result.message);
}

}  // namespace

void AddBatchFunctions(py::module_& m, PluginSource plugin) {
    // The lambda copies the function pointer, so it stays usable after this function returns, and
    // the plug-in is asked for at the call, not at import.
    m.def(
        "plan_batch",
        [plugin](const std::vector<std::string>& arguments) {
            return PlanBatch(plugin, arguments);
        },
        "plan_batch(arguments) -> (refusal, reasons, partials_removed)\n\n"
        "What `thin -o DIR ARGUMENTS...` would do before it thins: refusal is why the run is "
        "refused (an output that is an input or another output; nothing written), else \"\"; "
        "then the folder is made, partial files of dead processes removed from it, and "
        "reasons gives, per input, why it is to be thinned (\"\" when up to date).",
        py::arg("arguments"));
    m.def(
        "batch_file",
        [plugin](const std::vector<std::string>& arguments) {
            return BatchFile(plugin, arguments);
        },
        "batch_file(arguments) -> (code, message)\n\n"
        "Thin the one input of `thin -o DIR ARGUMENTS... INPUT` on one thread, as thin does: "
        "old outputs and record removed, outputs and their record written together; code 0 "
        "done, 1 failed, 2 unreadable input.",
        py::arg("arguments"));
}

}  // namespace FilterSpace::Python
