#pragma once
// The C++ face of the plug-in: ImageFilterBase groups the static helpers of
// the image pins and the toolkit (pixel access, clipping, the block and box
// executors, progress), ImageFilter holds the host's entry points. Neither
// has data; no state survives from one call to the next. C hosts use the exported
// functions of include/thinning_filter.h instead (c_api.cpp).

#include <cstdint>
#include <string>

#include "plugin/refusal.h"
#include "settings/filtersettings.h"
#include "settings/xml_node.h"
#include "toolkit/image_toolkit.h"
#include "toolkit/parallel_toolkit.h"

namespace FilterSpace {

class ImageFilterBase : public ImageToolkit, public ParallelToolkit {
  public:
    ImageFilterBase() = default;
};

class ImageFilter : public ImageFilterBase {
  public:
    ImageFilter() = default;

    static std::int32_t GetAPIVersion();
    static const std::u16string& GetFilterName();
    static const std::u16string& GetFilterGroupName();
    static std::int32_t GetFilterVersion();
    static bool CanLocalize();
    // A new block (new std::uint8_t[]) owned by the caller.
    static std::uint8_t* GetSupportedFormats();
    // A new block (new std::uint8_t[]) owned by the caller: the tree "Rules"
    // with one "Rule" per rule of thinning/rules.h, in table order.
    static std::uint8_t* GetRules();
    // A new block, or 0 when there are no settings (null fs, no record, cancelled).
    static std::uint8_t* CreateFilterSettings(const std::uint8_t* fs, bool silent);
    // The same; on a 0 result `why_none` names the reason ("" when the user
    // cancelled the dialog). The C boundary hands it on to the host.
    static std::uint8_t* CreateFilterSettings(const std::uint8_t* fs, bool silent,
                                              std::string& why_none);
    // Runs the filter on the images the tree describes; the last pass's result.
    static bool ExecuteFilter(const std::uint8_t* fs);
    // The same for a machine of `processors` logical processors.
    static bool ExecuteFilter(const std::uint8_t* fs, std::int32_t processors);
    // The same; on a false result `why_not` says why (a refused tree, or a run
    // whose last pass answered false or that made no pass). A refused tree is
    // shown in a message box only on the host's own Qt application, else on
    // stderr. The C boundary hands the reason on to the host.
    static bool ExecuteFilter(const std::uint8_t* fs, std::int32_t processors,
                              std::string& why_not);
    // Does nothing and returns false; the pass a run executes is the free
    // function FilterSpace::FilterCore (thinning/thinning.h).
    static bool FilterCore(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                           std::int32_t sh);

  private:
    friend struct ImageFilterTestAccess;
    // A new record the caller owns, or null (after the message the user must see).
    static filtersettings* XmlToMyStruct(const xml_node& fs, bool creating);
    // The same, showing the message in the window `refusal` allows and leaving
    // the reason there.
    static filtersettings* XmlToMyStruct(const xml_node& fs, bool creating, Refusal& refusal);
};

}  // namespace FilterSpace
