/* A host in a few lines: load the thinning plug-in, check what it is, and
 * give back the block it hands over. Build: cc host_example.c -ldl */
#include <dlfcn.h>
#include <stdio.h>

#include "thinning_filter.h"

int main(int argc, char** argv) {
    void* plugin = dlopen(argc > 1 ? argv[1] : "libthinning-filter.so", RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    ImageFilter_GetAPIVersion_fn api_version =
        (ImageFilter_GetAPIVersion_fn)dlsym(plugin, THINNING_ENTRY_GET_API_VERSION);
    ImageFilter_GetSupportedFormats_fn formats =
        (ImageFilter_GetSupportedFormats_fn)dlsym(plugin, THINNING_ENTRY_GET_SUPPORTED_FORMATS);
    ImageFilter_ReleaseBlock_fn release =
        (ImageFilter_ReleaseBlock_fn)dlsym(plugin, THINNING_ENTRY_RELEASE_BLOCK);
    if (!api_version || !formats || !release || api_version() != THINNING_FILTER_API_VERSION) {
        fprintf(stderr, "not the thinning plug-in this host knows\n");
        return 1;
    }
    uint8_t* block = formats(); /* a marshalled settings tree: int32 size, then the records */
    unsigned size = block[0] | block[1] << 8 | block[2] << 16 | (unsigned)block[3] << 24;
    printf("plug-in API %d; its format description is a %u-byte tree\n", (int)api_version(),
           size + 4);
    release(block); /* blocks and buffers the plug-in made go back to it */
    dlclose(plugin);
    return 0;
}
