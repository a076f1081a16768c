// The C entry points of include/thinning_filter.h. Each one runs its C++
// counterpart through Guarded, which keeps every exception inside the
// library: the failure becomes the function's default answer and a text for
// ImageFilter_LastError.
//
// Adding an entry point is one function here:
//     THINNING_FILTER_API bool ImageFilter_Foo(const uint8_t* fs) {
//         return Guarded("ImageFilter_Foo", false, [&] { return ImageFilter::Foo(fs); });
//     }
// The version script (exports.map) exports it by its prefix.

#include "thinning_filter.h"

#include <exception>
#include <new>
#include <string>

#include "plugin/image_filter.h"
#include "plugin/run_driver.h"
#include "settings/xml_node.h"

using FilterSpace::ImageFilter;

namespace {

// The failure text of this thread's last call. Every entry point but
// ImageFilter_LastError clears it on entry, so it always describes the
// thread's most recent call: "" after a success.
struct LastFailure {
    std::string text;
    // Set when not even the text could be stored.
    bool out_of_memory = false;
};

thread_local LastFailure last_failure;

void ClearFailure() noexcept {
    last_failure.text.clear();
    last_failure.out_of_memory = false;
}

void RecordFailure(const char* entry_point, const char* what) noexcept {
    try {
        last_failure.text = std::string(entry_point) + ": " + what;
    } catch (...) {
        last_failure.text.clear();
        last_failure.out_of_memory = true;
    }
}

template <typename Result, typename Call>
Result Guarded(const char* entry_point, Result on_failure, Call&& call) noexcept {
    ClearFailure();
    try {
        return call();
    } catch (const std::bad_alloc&) {
        RecordFailure(entry_point, "out of memory");
    } catch (const std::exception& error) {
        RecordFailure(entry_point, error.what());
    } catch (...) {
        RecordFailure(entry_point, "unknown failure");
    }
    return on_failure;
}

}  // namespace

extern "C" {

THINNING_FILTER_API int32_t ImageFilter_GetAPIVersion(void) {
    return Guarded("ImageFilter_GetAPIVersion", 0, [] { return ImageFilter::GetAPIVersion(); });
}

THINNING_FILTER_API const char16_t* ImageFilter_GetFilterName(void) {
    return Guarded("ImageFilter_GetFilterName", static_cast<const char16_t*>(u""),
                   [] { return ImageFilter::GetFilterName().c_str(); });
}

THINNING_FILTER_API const char16_t* ImageFilter_GetFilterGroupName(void) {
    return Guarded("ImageFilter_GetFilterGroupName", static_cast<const char16_t*>(u""),
                   [] { return ImageFilter::GetFilterGroupName().c_str(); });
}

THINNING_FILTER_API int32_t ImageFilter_GetFilterVersion(void) {
    return Guarded("ImageFilter_GetFilterVersion", 0,
                   [] { return ImageFilter::GetFilterVersion(); });
}

THINNING_FILTER_API bool ImageFilter_CanLocalize(void) {
    return Guarded("ImageFilter_CanLocalize", false, [] { return ImageFilter::CanLocalize(); });
}

THINNING_FILTER_API uint8_t* ImageFilter_GetSupportedFormats(void) {
    return Guarded("ImageFilter_GetSupportedFormats", static_cast<uint8_t*>(nullptr),
                   [] { return ImageFilter::GetSupportedFormats(); });
}

THINNING_FILTER_API uint8_t* ImageFilter_GetRules(void) {
    return Guarded("ImageFilter_GetRules", static_cast<uint8_t*>(nullptr),
                   [] { return ImageFilter::GetRules(); });
}

THINNING_FILTER_API bool ImageFilter_ExecuteFilter(const uint8_t* fs) {
    constexpr const char* kName = "ImageFilter_ExecuteFilter";
    return Guarded(kName, false, [&] {
        std::string why_not;
        const bool result =
            ImageFilter::ExecuteFilter(fs, FilterSpace::LogicalProcessors(), why_not);
        if (!result) RecordFailure(kName, why_not.empty() ? "the run failed" : why_not.c_str());
        return result;
    });
}

THINNING_FILTER_API uint8_t* ImageFilter_CreateFilterSettings(const uint8_t* fs, bool silent) {
    constexpr const char* kName = "ImageFilter_CreateFilterSettings";
    return Guarded(kName, static_cast<uint8_t*>(nullptr), [&] {
        std::string why_none;
        uint8_t* block = ImageFilter::CreateFilterSettings(fs, silent, why_none);
        // A user's cancel leaves no text: it is an answer, not a failure.
        if (block == nullptr && !why_none.empty()) {
            RecordFailure(kName, why_none.c_str());
        }
        return block;
    });
}

THINNING_FILTER_API void ImageFilter_ReleaseBlock(uint8_t* block) {
    ClearFailure();
    // Blocks and output buffers are all new std::uint8_t[]; taking ownership
    // here frees them the one way they may be freed.
    const FilterSpace::MarshalledBlock owned(block);
}

THINNING_FILTER_API const char* ImageFilter_LastError(void) {
    return last_failure.out_of_memory ? "out of memory" : last_failure.text.c_str();
}

}  // extern "C"
