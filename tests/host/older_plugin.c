/* A plug-in as far as thin needs one to load it, built two ways for the
 * host tests: without ImageFilter_GetRules, as plug-ins from before the rule
 * table are (it knows the filter's rule and the topology rule only), and,
 * with UNLISTABLE_RULES, with an ImageFilter_GetRules that fails. It thins
 * nothing: every settings request fails. */
#include <stddef.h>

#include "thinning_filter.h"

static const char16_t kName[] = u"Older plug-in";

THINNING_FILTER_API int32_t ImageFilter_GetAPIVersion(void) {
    return THINNING_FILTER_API_VERSION;
}
THINNING_FILTER_API const char16_t* ImageFilter_GetFilterName(void) {
    return kName;
}
THINNING_FILTER_API int32_t ImageFilter_GetFilterVersion(void) {
    return 1000000;
}
THINNING_FILTER_API uint8_t* ImageFilter_CreateFilterSettings(const uint8_t* fs, bool silent) {
    (void)fs;
    (void)silent;
    return NULL;
}
THINNING_FILTER_API bool ImageFilter_ExecuteFilter(const uint8_t* fs) {
    (void)fs;
    return false;
}
THINNING_FILTER_API void ImageFilter_ReleaseBlock(uint8_t* block) {
    (void)block;
}
THINNING_FILTER_API const char* ImageFilter_LastError(void) {
#ifdef UNLISTABLE_RULES
    return "the rule table is out of order";
#else
    return "this plug-in thins nothing";
#endif
}
#ifdef UNLISTABLE_RULES
THINNING_FILTER_API uint8_t* ImageFilter_GetRules(void) {
    return NULL;
}
#endif
