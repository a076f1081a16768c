/* Links the plug-in like any shared library and calls its entry points. */
#include <stdio.h>

#include "thinning_filter.h"

int main(void) {
    uint8_t* block = ImageFilter_GetSupportedFormats();
    const int ok = ImageFilter_GetAPIVersion() == 1020000 &&
                   ImageFilter_GetFilterVersion() == 1000000 && block != 0;
    ImageFilter_ReleaseBlock(block);
    printf("linked plug-in: API %d, filter %d\n", (int)ImageFilter_GetAPIVersion(),
           (int)ImageFilter_GetFilterVersion());
    return ok ? 0 : 1;
}
