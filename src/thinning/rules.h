#pragma once
// The rules the pass can run, as one table: each row names a rule, says how
// many parallel steps make one of its passes, how the pixels beyond the
// image's edge are read, and which kernels decide its removals. The record
// carries the row's number (filtersettings::Rule); 0 is the filter's own rule.
//
// Adding a rule is its number in RuleId and its row in kRules (rules.cpp),
// plus its decision: the table form (for a rule of the 3 x 3 window, a
// function of the neighbourhood code per step in neighbourhood_rules.h, made
// into step tables and a table kernel in neighbourhood_kernels.cpp) and its
// step for the strip walker that every word kernel runs (strip_walker.h; the
// window rules' steps are in window_steps_impl.h), listed in
// rule_kernels_impl.h. The switches over RuleId name every rule, so the build
// fails until each has the new one. Hosts read the list from the plug-in;
// the public header (include/thinning_filter.h) and the README describe
// each rule for them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/filtersettings.h"
#include "thinning/pass_kernel.h"
#include "thinning/thinning.h"

namespace FilterSpace {

// The rules by their number in the table; the record's Rule field holds it.
enum class RuleId : std::int32_t {
    Filter = 0,
    Topology = 1,
    SkimageSkeletonize = 2,
    SkimageThin = 3,
    OpencvZhangSuen = 4,
    OpencvGuoHall = 5,
    LeptonicaThin4 = 6,
    LeptonicaThin8 = 7,
};

// How a rule reads the pixels beyond the image's edge.
enum class Border {
    RepeatEdge,  // they repeat the nearest edge pixel
    Background,  // they are background
    Fixed,       // never read for a pixel that may go: the image's outermost
                 // rows and columns are never removed, only read as neighbours
};

struct RuleDescription {
    RuleId id;
    std::string_view name;  // lower-case ASCII, as hosts and users ask for it
    std::int32_t steps;     // parallel steps per pass
    Border border;
    bool keeps_topology;           // never changes the shapes' or holes' number
    std::string_view reproduces;   // whose output it gives bit for bit, "" for our own
    std::string_view description;  // one English line
};

// Every rule, in table order (the order hosts list them in).
std::span<const RuleDescription> Rules();

// The rule of that number, or null when there is none.
const RuleDescription* RuleById(std::int32_t id);

// The rule of that name, letter case ignored, or null.
const RuleDescription* RuleByName(std::string_view name);

// "filter, topology, ...": the names in table order.
std::string RuleNames();

// The name of a border convention as hosts read it: "repeat-edge",
// "background" or "fixed".
std::string_view BorderName(Border border);

// The rule the record asks for; a number that names no rule stands for the
// filter's own rule.
const RuleDescription& RuleOf(const filtersettings& f);

// The row kernel that runs `rule` on `kernel` (Auto: the fastest this
// processor runs), or null when this processor or build cannot run it. Every
// kernel of a rule gives exactly the removals of its Table kernel.
RowKernel RuleRowKernel(RuleId rule, PassKernel kernel);

}  // namespace FilterSpace
