/*
 * A host written in plain C (C11) against include/thinning_filter.h: it loads
 * the plug-in with dlopen, finds the entry points with dlsym and uses every
 * one the library exports, reading the supported formats block with its own
 * reader of the wire format.
 *
 * Usage: test_plugin_c_host <path of libthinning-filter.so>
 * Exit status 0 when every check passed.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <uchar.h>

#include "thinning_filter.h"

/* Every check adds to one shared counter and lets the run go on, so a single run reports all
   mismatches, and main turns the counter into the exit status at the end. Only a wrong argument
   count, a library that does not load or a missing required symbol ends the run early. The formats
   block is read as a stream: one reader is passed down through the read functions and each moves
   it forward, so nodes must be read in exactly the order they are stored, a parent's head first
   and then its children. */
static int failures = 0;

/* A failed condition is only counted, so code that depends on it needs its own guard. The do/while
   wrapper makes the macro a single statement, usable in an if without braces. */
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

/* ISO C has no conversion from an object pointer to a function pointer;
 * copying the bytes is how POSIX hosts take dlsym's answer. */
#define FIND(library, target, name, required)              \
    do {                                                   \
        void* symbol_ = dlsym((library), (name));          \
        memcpy(&(target), &symbol_, sizeof(target));       \
        if ((required) && symbol_ == NULL) {               \
            fprintf(stderr, "not exported: %s\n", (name)); \
            ++failures;                                    \
        }                                                  \
    } while (0)

/* dlsym carries no type information, so the compiler cannot compare these signatures with the
   library's. A mismatch would show up only as undefined behaviour at the call. */
typedef int32_t (*int_query)(void);
typedef const char16_t* (*text_query)(void);
typedef bool (*bool_query)(void);
typedef uint8_t* (*block_query)(void);
typedef uint8_t* (*create_settings)(const uint8_t*, bool);
typedef bool (*execute_filter)(const uint8_t*);
typedef void (*release_block)(uint8_t*);
typedef const char* (*last_error)(void);

static int same_text(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    /* The loop stops at the first difference or at the end of a, so this is true only when both
       strings end together: "ab" against "abc" compares 0 with 'c' and fails. */
    return *a == *b;
}

/* --- a reader of the marshalled form ------------------------------------- */

struct reader {
    const uint8_t* cursor;
    int32_t unread;
    /* Stays set once a read runs short. The failing read also zeroes unread, so later reads yield
       0 or empty text without touching memory, and callers can test this once at the end. */
    int broken;
};

static int32_t read_int(struct reader* r) {
    if (r->unread < 4) {
        r->broken = 1;
        r->unread = 0;
        return 0;
    }
    /* Assembled low byte first, whatever the machine's byte order or the cursor's alignment: bytes
       10 01 00 00 (hex) give 0x110, or 272. The casts come before the shifts so that a top byte of
       0x80 or more does not overflow a signed int. */
    const uint32_t value = (uint32_t)r->cursor[0] | (uint32_t)r->cursor[1] << 8 |
                           (uint32_t)r->cursor[2] << 16 | (uint32_t)r->cursor[3] << 24;
    r->cursor += 4;
    r->unread -= 4;
    return (int32_t)value;
}

/* Reads one string; `out` receives it when every code unit is ASCII. */
static void read_text(struct reader* r, char* out, size_t capacity) {
    const int32_t length = read_int(r);
    out[0] = '\0';
    if (length <= 0) return;
    /* The length counts 16-bit units. Dividing the unread bytes, rather than doubling the length,
       keeps a huge length from overflowing: with 7 bytes unread, at most 3 units are accepted. */
    if (length > r->unread / 2) {
        r->broken = 1;
        r->unread = 0;
        return;
    }
    for (int32_t i = 0; i < length; ++i) {
        const unsigned unit = (unsigned)r->cursor[2 * i] | (unsigned)r->cursor[2 * i + 1] << 8;
        /* Text too long for the buffer is cut, at 63 characters for a 64-byte field, but the
           cursor still moves past the whole string so the next field is read from the right place. */
        if ((size_t)i + 1 < capacity) {
            out[i] = unit < 0x80 ? (char)unit : '?';
            out[i + 1] = '\0';
        }
    }
    r->cursor += 2 * length;
    r->unread -= 2 * length;
}

struct node {
    char name[64];
    char attributes[64];
    char value[64];
    /* The children themselves are not kept here; their nodes follow in the stream and the caller
       must read this many. */
    int32_t child_count;
};

static void read_node_head(struct reader* r, struct node* n) {
    read_text(r, n->name, sizeof n->name);
    read_text(r, n->attributes, sizeof n->attributes);
    read_text(r, n->value, sizeof n->value);
    n->child_count = read_int(r);
}

static const char* const pin_keys[] = {
    "PinName",     "Width",        "Height",    "Stride", "Packed",
    "Interleaved", "ChannelCount", "PixelSize", "Data",   "ChannelsBitAllocation"};
/* Matched with pin_keys by index. NULL marks the one value that differs between pins, which
   check_pin replaces with its pin_name argument. */
static const char* const pin_values[] = {NULL, "0", "0", "0", "1", "1", "1", "1", "0", ""};

static void check_pin(struct reader* r, const char* node_name, const char* pin_name) {
    struct node pin;
    read_node_head(r, &pin);
    CHECK(strcmp(pin.name, node_name) == 0);
    CHECK(pin.value[0] == '\0' && pin.attributes[0] == '\0');
    CHECK(pin.child_count == 10);
    /* The second bound keeps the index inside the ten-entry tables when a block declares more
       children. */
    for (int32_t i = 0; i < pin.child_count && i < 10; ++i) {
        struct node key;
        read_node_head(r, &key);
        CHECK(strcmp(key.name, pin_keys[i]) == 0);
        CHECK(strcmp(key.value, pin_values[i] != NULL ? pin_values[i] : pin_name) == 0);
        CHECK(key.attributes[0] == '\0');
        /* Only the last key has a child, and it must be consumed here or the next pin would be
           read from the wrong position. */
        if (i == 9) {
            CHECK(key.child_count == 1);
            struct node channel;
            read_node_head(r, &channel);
            CHECK(strcmp(channel.name, "Channel0") == 0);
            CHECK(strcmp(channel.value, "1") == 0);
            CHECK(channel.child_count == 0);
        } else {
            CHECK(key.child_count == 0);
        }
    }
}

static void check_supported_formats(const uint8_t* block) {
    /* Four bytes are made available at first, just enough for the size prefix. The prefix then
       becomes the new budget, which does not count the prefix itself. */
    struct reader r = {block, 4, 0};
    r.unread = read_int(&r);
    struct node root;
    read_node_head(&r, &root);
    CHECK(root.name[0] == '\0' && root.value[0] == '\0');
    CHECK(root.child_count == 4);
    struct node count;
    read_node_head(&r, &count);
    CHECK(strcmp(count.name, "InputImageCount") == 0 && strcmp(count.value, "1") == 0);
    read_node_head(&r, &count);
    CHECK(strcmp(count.name, "OutputImageCount") == 0 && strcmp(count.value, "1") == 0);
    check_pin(&r, "InputImage0", "Input");
    check_pin(&r, "OutputImage0", "Output");
    CHECK(!r.broken);
    CHECK(r.unread == 0); /* the declared size is exactly the tree */
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <plug-in library>\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW makes an unresolved function symbol fail here rather than in the middle of a later
       call; RTLD_LOCAL keeps the exports out of the global scope. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }

    int_query api_version = NULL, filter_version = NULL;
    text_query filter_name = NULL, group_name = NULL;
    bool_query can_localize = NULL;
    block_query supported_formats = NULL;
    create_settings create = NULL;
    execute_filter execute = NULL;
    release_block release = NULL;
    last_error error_text = NULL;
    FIND(library, api_version, "ImageFilter_GetAPIVersion", 1);
    FIND(library, filter_version, "ImageFilter_GetFilterVersion", 1);
    FIND(library, filter_name, "ImageFilter_GetFilterName", 1);
    FIND(library, group_name, "ImageFilter_GetFilterGroupName", 1);
    FIND(library, can_localize, "ImageFilter_CanLocalize", 1);
    FIND(library, supported_formats, "ImageFilter_GetSupportedFormats", 1);
    FIND(library, release, "ImageFilter_ReleaseBlock", 1);
    FIND(library, error_text, "ImageFilter_LastError", 1);
    FIND(library, create, "ImageFilter_CreateFilterSettings", 0);
    FIND(library, execute, "ImageFilter_ExecuteFilter", 0);
    /* The calls below go through these pointers without testing them, so a missing required one
       must end the run here. */
    if (failures != 0) return 1;

    CHECK(api_version() == 1020000);
    CHECK(filter_version() == 1000000);
    CHECK(!can_localize());
    CHECK(same_text(filter_name(), u"V\u00e9kony\u00edt\u00e1s (Thinning, border, skeleton)"));
    CHECK(same_text(group_name(), u"Morfol\u00f3giai (bin\u00e1ris) sz\u0171r\u0151k"));
    CHECK(strcmp(error_text(), "") == 0);

    /* Both blocks are held at once, so different addresses prove separate allocations; had the
       first been released, its address could be reused. */
    uint8_t* first = supported_formats();
    uint8_t* second = supported_formats();
    CHECK(first != NULL && second != NULL && first != second);
    if (first != NULL && second != NULL) {
        check_supported_formats(first);
        int32_t size = 0;
        memcpy(&size, first, sizeof size);
        /* The size is tested before it is converted to unsigned. The added 4 covers the prefix, so
           a size of 300 compares 304 bytes. */
        CHECK(size > 0 && memcmp(first, second, (size_t)size + 4) == 0);
    }
    release(first);
    release(second);
    release(NULL);
    CHECK(strcmp(error_text(), "") == 0);

    /* The working entry points, where this library offers them: without a
     * tree they answer "no settings" and "no run". */
    if (create != NULL) {
        CHECK(create(NULL, true) == NULL);
        CHECK(error_text() != NULL);
    }
    if (execute != NULL) {
        CHECK(!execute(NULL));
        CHECK(error_text() != NULL);
    }

    /* Comes after the last call into the library, since the function pointers and the texts it
       returned may be invalid once it is unloaded. */
    CHECK(dlclose(library) == 0);
    if (failures != 0) {
        fprintf(stderr, "c_host: %d check(s) failed\n", failures);
        return 1;
    }
    printf("c_host: every check passed\n");
    return 0;
}
