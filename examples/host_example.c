/* A host in plain C: loads the thinning plug-in, thins a PBM image through
 * its C entry points and writes the skeleton as a PBM.
 *
 *   cc host_example.c -o host_example -ldl     (with thinning_filter.h on the
 *                                               include path)
 *   ./host_example sample.pbm skeleton.pbm [path of libthinning-filter.so.1]
 *
 * The settings tree that crosses the boundary is a marshalled block (see
 * thinning_filter.h): an int32 payload size, then the root's node record;
 * a record is its name, attributes and value (each an int32 count of UTF-16
 * units and the units, little-endian), an int32 child count and the
 * children. Pixels are packed rows, the leftmost pixel in the top bit,
 * 0 for the shape and 1 for the background. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "thinning_filter.h"

/* --- writing a tree -------------------------------------------------------- */

struct buffer {
    uint8_t* bytes;
    size_t size, capacity;
};

static void put(struct buffer* b, const void* data, size_t n) {
    if (b->size + n > b->capacity) {
        b->capacity = (b->size + n) * 2;
        b->bytes = realloc(b->bytes, b->capacity);
        if (!b->bytes) exit(1);
    }
    memcpy(b->bytes + b->size, data, n);
    b->size += n;
}

static void put_int(struct buffer* b, int32_t v) {
    const uint8_t le[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    put(b, le, 4);
}

static void put_text(struct buffer* b, const char* ascii) {
    put_int(b, (int32_t)strlen(ascii));
    for (const char* c = ascii; *c; ++c) {
        const uint8_t unit[2] = {(uint8_t)*c, 0};
        put(b, unit, 2);
    }
}

/* A node's head; its `children` records follow. */
static void put_node(struct buffer* b, const char* name, const char* value, int32_t children) {
    put_text(b, name);
    put_text(b, "");
    put_text(b, value);
    put_int(b, children);
}

static void put_number(struct buffer* b, const char* name, long long value) {
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    put_node(b, name, text, 0);
}

/* The input pin: a one-bit image in host memory. */
static void put_pin(struct buffer* b, int32_t width, int32_t height, int32_t stride,
                    const uint8_t* pixels) {
    put_node(b, THINNING_KEY_INPUT_IMAGE, "", 10);
    put_node(b, THINNING_KEY_PIN_NAME, "Input", 0);
    put_number(b, THINNING_KEY_WIDTH, width);
    put_number(b, THINNING_KEY_HEIGHT, height);
    put_number(b, THINNING_KEY_STRIDE, stride);
    put_number(b, THINNING_KEY_PACKED, 1);
    put_number(b, THINNING_KEY_INTERLEAVED, 1);
    put_number(b, THINNING_KEY_CHANNEL_COUNT, 1);
    put_number(b, THINNING_KEY_PIXEL_SIZE, 1);
    put_number(b, THINNING_KEY_DATA, (long long)(intptr_t)pixels);
    put_node(b, THINNING_KEY_CHANNELS_BIT_ALLOCATION, "", 1);
    put_node(b, THINNING_KEY_CHANNEL0, "1", 0);
}

/* --- reading a tree ------------------------------------------------------- */

struct reader {
    const uint8_t* at;
    int64_t left;
};

static int read_int(struct reader* r, int32_t* v) {
    if (r->left < 4) return 0;
    *v = (int32_t)((uint32_t)r->at[0] | (uint32_t)r->at[1] << 8 | (uint32_t)r->at[2] << 16 |
                   (uint32_t)r->at[3] << 24);
    r->at += 4;
    r->left -= 4;
    return 1;
}

/* One text as ASCII into `out` (other units become '?'). */
static int read_text(struct reader* r, char* out, size_t capacity) {
    int32_t n;
    if (!read_int(r, &n) || n < 0 || n > r->left / 2) return 0;
    for (int32_t i = 0; i < n; ++i)
        if ((size_t)i + 1 < capacity) {
            const unsigned unit = r->at[2 * i] | r->at[2 * i + 1] << 8;
            out[i] = unit < 0x80 ? (char)unit : '?';
            out[i + 1] = '\0';
        }
    if (capacity > 0 && n == 0) out[0] = '\0';
    r->at += 2 * (int64_t)n;
    r->left -= 2 * (int64_t)n;
    return 1;
}

/* Walks the record at `r`; where a child `key` of a node `parent` is found,
 * copies its value to `value`. 0 when the block is broken. */
static int find(struct reader* r, const char* parent, const char* key, int in_parent, char* value,
                size_t capacity) {
    char name[64], attributes[8], text[64];
    int32_t children;
    if (!read_text(r, name, sizeof name) || !read_text(r, attributes, sizeof attributes) ||
        !read_text(r, text, sizeof text) || !read_int(r, &children) || children < 0)
        return 0;
    if (in_parent && strcmp(name, key) == 0) snprintf(value, capacity, "%s", text);
    for (int32_t i = 0; i < children; ++i)
        if (!find(r, parent, key, strcmp(name, parent) == 0, value, capacity)) return 0;
    return 1;
}

static int find_value(const uint8_t* block, const char* parent, const char* key, char* value,
                      size_t capacity) {
    struct reader r = {block, 4};
    int32_t size;
    if (!read_int(&r, &size) || size < 0) return 0;
    r.left = size;
    value[0] = '\0';
    return find(&r, parent, key, 0, value, capacity) && value[0] != '\0';
}

/* --- PBM (P4) in and out ---------------------------------------------------- */

/* A header number, after white space and # comments; -1 when there is none. */
static long header_number(FILE* f) {
    int c = fgetc(f);
    for (;;) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = fgetc(f);
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = fgetc(f);
        else
            break;
    }
    long n = -1;
    for (; c >= '0' && c <= '9' && n < 1000000; c = fgetc(f)) n = (n < 0 ? 0 : n * 10) + (c - '0');
    return n; /* the white space after the number is taken with it */
}

static uint8_t* read_pbm(const char* path, int32_t* width, int32_t* height) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    uint8_t* pixels = NULL;
    const int magic = fgetc(f) == 'P' && fgetc(f) == '4';
    const long w = magic ? header_number(f) : -1, h = w > 0 ? header_number(f) : -1;
    *width = (int32_t)w;
    *height = (int32_t)h;
    if (w > 0 && h > 0 && w <= 65536 && h <= 65536) {
        const size_t bytes = (size_t)(*width + 7) / 8 * (size_t)*height;
        pixels = malloc(bytes);
        if (pixels && fread(pixels, 1, bytes, f) == bytes) {
            for (size_t i = 0; i < bytes; ++i) pixels[i] = (uint8_t)~pixels[i]; /* PBM: 1 black */
        } else {
            free(pixels);
            pixels = NULL;
        }
    }
    fclose(f);
    return pixels;
}

static int write_pbm(const char* path, const uint8_t* pixels, int32_t width, int32_t height) {
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    fprintf(f, "P4\n%d %d\n", width, height);
    const size_t stride = (size_t)(width + 7) / 8;
    for (size_t i = 0; i < stride * (size_t)height; ++i) fputc((uint8_t)~pixels[i], f);
    return fclose(f) == 0;
}

/* --- the run ------------------------------------------------------------- */

#define FIND(library, target, name)                  \
    do {                                             \
        void* symbol_ = dlsym((library), (name));    \
        memcpy(&(target), &symbol_, sizeof(target)); \
    } while (0)

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s INPUT.pbm OUTPUT.pbm [PLUGIN]\n", argv[0]);
        return 2;
    }
    void* plugin = dlopen(argc > 3 ? argv[3] : "libthinning-filter.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    ImageFilter_GetAPIVersion_fn api_version;
    ImageFilter_CreateFilterSettings_fn create;
    ImageFilter_ExecuteFilter_fn execute;
    ImageFilter_ReleaseBlock_fn release;
    ImageFilter_LastError_fn last_error;
    FIND(plugin, api_version, THINNING_ENTRY_GET_API_VERSION);
    FIND(plugin, create, THINNING_ENTRY_CREATE_FILTER_SETTINGS);
    FIND(plugin, execute, THINNING_ENTRY_EXECUTE_FILTER);
    FIND(plugin, release, THINNING_ENTRY_RELEASE_BLOCK);
    FIND(plugin, last_error, THINNING_ENTRY_LAST_ERROR);
    if (!api_version || !create || !execute || !release || !last_error ||
        api_version() / 10000 != THINNING_FILTER_API_VERSION / 10000) {
        fprintf(stderr, "not the thinning plug-in this host knows\n");
        return 1;
    }

    int32_t width, height;
    uint8_t* pixels = read_pbm(argv[1], &width, &height);
    if (!pixels) {
        fprintf(stderr, "%s: not a readable binary PBM (P4)\n", argv[1]);
        return 2;
    }
    const int32_t stride = (width + 7) / 8;

    /* The host's tree: the input image and "no limit" (thin to the skeleton). */
    struct buffer tree = {NULL, 0, 0};
    put_int(&tree, 0); /* the payload size, filled in below */
    put_node(&tree, "Root", "", 2);
    put_pin(&tree, width, height, stride, pixels);
    put_number(&tree, THINNING_KEY_ITERATIONS_LIMIT, 0);
    const int32_t payload = (int32_t)tree.size - 4;
    memcpy(tree.bytes,
           &(uint8_t[4]){(uint8_t)payload, (uint8_t)(payload >> 8), (uint8_t)(payload >> 16),
                         (uint8_t)(payload >> 24)},
           4);

    /* Silent: no dialog. The plug-in adds the output image and its buffer. */
    uint8_t* settings = create(tree.bytes, true);
    free(tree.bytes);
    char address[64];
    if (!settings || !find_value(settings, THINNING_KEY_OUTPUT_IMAGE, THINNING_KEY_DATA, address,
                                 sizeof address)) {
        fprintf(stderr, "no settings: %s\n", last_error());
        return 1;
    }
    uint8_t* output = (uint8_t*)(intptr_t)strtoll(address, NULL, 10);
    const int ok = execute(settings);
    if (!ok) fprintf(stderr, "the run failed: %s\n", last_error());
    const int written = ok && write_pbm(argv[2], output, width, height);
    if (ok && !written) fprintf(stderr, "%s: cannot write\n", argv[2]);
    /* Blocks and buffers the plug-in made go back to it. */
    release(output);
    release(settings);
    free(pixels);
    dlclose(plugin);
    return written ? 0 : 1;
}
