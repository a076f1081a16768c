/*
 * thinning_filter.h - the C entry points of the thinning filter plug-in
 * (libthinning-filter.so). Usable from C (C11) and C++.
 *
 * A host loads the library (dlopen) and finds these functions by name
 * (dlsym). Everything between host and plug-in travels as a settings tree
 * marshalled into one byte block: a little-endian int32 payload size S,
 * followed by S bytes of node records (name, attributes, value as
 * length-prefixed UTF-16 strings, then the child count and the children).
 *
 * Addresses in trees ("Data", "Processing_Ptr", "Processing_Size",
 * "Processing_Passes", "nCore!KillSignal", a mask's "Data") are the signed decimal text of the
 * pointer-width bit pattern (intptr_t), for example:
 *     snprintf(text, sizeof text, "%" PRIdPTR, (intptr_t)pixels);
 * The four hooks are int32s that the plug-in reads and writes atomically:
 * an address not aligned to 4 bytes is refused (false, with the key named by
 * ImageFilter_LastError) before anything is read or written.
 *
 * Optional root keys of the settings tree that a run reads beside the
 * documented hooks; a tree without them runs exactly as before:
 *
 *   "Thinning!Rule"  (THINNING_KEY_RULE) text: the name of the rule the run
 *       thins with, letter case ignored. ImageFilter_GetRules lists them; a
 *       host without that entry point knows "filter" and "topology":
 *         filter               the filter's own rule, one step a pass, pixels
 *                              beyond the image repeating the edge pixels;
 *         topology             the topology-preserving rule (as
 *                              "Thinning!PreserveTopology" below);
 *         skimage-skeletonize  scikit-image's skimage.morphology.skeletonize
 *                              (two-dimensional), bit for bit;
 *         skimage-thin         scikit-image's skimage.morphology.thin, bit for
 *                              bit ("FilteringIterationsLimit" is its
 *                              max_num_iter);
 *         opencv-zhangsuen     OpenCV's cv::ximgproc::thinning with
 *                              THINNING_ZHANGSUEN, bit for bit;
 *         opencv-guohall       the same with THINNING_GUOHALL;
 *         leptonica-4          Leptonica's pixThinConnected(pix, L_THIN_FG,
 *                              4, limit), bit for bit;
 *         leptonica-8          the same with connectivity 8.
 *       The scikit-image and OpenCV rules are two parallel steps a pass, the
 *       Leptonica ones four; the scikit-image and Leptonica ones read the
 *       pixels beyond the image as background, the OpenCV ones never remove
 *       the image's outermost rows and columns.
 *       Absent: the filter's own rule (or "topology" when
 *       "Thinning!PreserveTopology" is nonzero). A name that is no rule's, or
 *       a nonzero "Thinning!PreserveTopology" beside a rule other than
 *       "topology", refuses the tree (the run and ImageFilter_CreateFilterSettings
 *       alike); ImageFilter_LastError names the value and the rules.
 *
 *   "Thinning!PreserveTopology"  int32, decimal text. Nonzero selects the
 *       topology-preserving rule: pixels beyond the image count as
 *       background, no pass changes the number of 8-connected shapes or of
 *       4-connected holes, no shape vanishes, and the skeleton is minimal
 *       (every pixel left is a line end or cannot go without changing those
 *       numbers; a line end has one object neighbour, or two that touch side
 *       by side), so every line one pixel wide keeps its extent. Each pass is
 *       two parallel steps. Absent or 0: the filter's own rule, bit for bit,
 *       unless "Thinning!Rule" names another.
 *
 *   "Processing_Passes"  address of an int32 in host memory, like
 *       "Processing_Ptr". The plug-in writes 0 into it when a run starts and
 *       the number of passes made after every pass (a pass cut short by the
 *       stop flag counts), so that a host knows which pass runs and, once
 *       the call returns, how many were made. Absent or 0: nothing written.
 *
 *   "nCore!Threads"  int32, decimal text. The most threads a run may use,
 *       the calling one included: 1 = one thread; absent, 0 or negative =
 *       every processor the process may use (the CPUs of its affinity mask,
 *       no more than its cgroup's CPU quota, rounded up). It only lowers the number:
 * "nCore!Enabled" 0 still means one thread, and small images use fewer threads by themselves.
 *
 * No exception crosses these functions: a failure answers 0, false or a null
 * pointer and leaves a text that ImageFilter_LastError returns. Every function
 * but ImageFilter_LastError clears that text when it is entered, so after a
 * call that succeeded ImageFilter_LastError gives "". The text is kept per
 * thread.
 */
#ifndef THINNING_FILTER_H
#define THINNING_FILTER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(_WIN32)
#define THINNING_FILTER_API __declspec(dllexport)
#else
#define THINNING_FILTER_API __attribute__((visibility("default")))
#endif

/* The version of this interface: what ImageFilter_GetAPIVersion answers. A
 * host refuses a plug-in that answers anything else. */
#define THINNING_FILTER_API_VERSION 1020000
/* The version of the filter: what ImageFilter_GetFilterVersion answers. */
#define THINNING_FILTER_VERSION 1000000
/* The filter's name in UTF-8: what ImageFilter_GetFilterName answers (in
 * UTF-16) and the title of its settings dialog. */
#define THINNING_FILTER_NAME "Vékonyítás (Thinning, border, skeleton)"

/* The names of the settings tree's keys. Each is a plain string literal, so
 * C++ code gets the UTF-16 form by writing u"" in front: u"" THINNING_KEY_DATA.
 * Root keys: */
#define THINNING_KEY_INPUT_IMAGE "InputImage0"   /* the input pin */
#define THINNING_KEY_OUTPUT_IMAGE "OutputImage0" /* the output pin */
#define THINNING_KEY_ITERATIONS_LIMIT "FilteringIterationsLimit"
#define THINNING_KEY_PROCESSING_SIZE "Processing_Size"
#define THINNING_KEY_PROCESSING_PTR "Processing_Ptr"
#define THINNING_KEY_PROCESSING_PASSES "Processing_Passes"
#define THINNING_KEY_KILL_SIGNAL "nCore!KillSignal"
#define THINNING_KEY_NCORE_ENABLED "nCore!Enabled"
#define THINNING_KEY_NCORE_THREADS "nCore!Threads"
#define THINNING_KEY_PRESERVE_TOPOLOGY "Thinning!PreserveTopology"
#define THINNING_KEY_RULE "Thinning!Rule"
#define THINNING_KEY_EXECUTION_SIZE "nCore!ExecutionSize"
#define THINNING_KEY_MASK "Mask" /* a pin of its own; its "Data" is read */
/* In the tree of ImageFilter_GetSupportedFormats: */
#define THINNING_KEY_INPUT_IMAGE_COUNT "InputImageCount"
#define THINNING_KEY_OUTPUT_IMAGE_COUNT "OutputImageCount"
/* Keys of an image pin: */
#define THINNING_KEY_PIN_NAME "PinName"
#define THINNING_KEY_WIDTH "Width"
#define THINNING_KEY_HEIGHT "Height"
#define THINNING_KEY_STRIDE "Stride"
#define THINNING_KEY_PACKED "Packed"
#define THINNING_KEY_INTERLEAVED "Interleaved"
#define THINNING_KEY_CHANNEL_COUNT "ChannelCount"
#define THINNING_KEY_PIXEL_SIZE "PixelSize"
#define THINNING_KEY_DATA "Data"
#define THINNING_KEY_CHANNELS_BIT_ALLOCATION "ChannelsBitAllocation"
#define THINNING_KEY_CHANNEL0 "Channel0"  /* under ChannelsBitAllocation */
#define THINNING_KEY_COLOR_MAP "ColorMap" /* under ChannelsBitAllocation */

/* The exported names of the entry points, for dlsym. */
#define THINNING_ENTRY_GET_API_VERSION "ImageFilter_GetAPIVersion"
#define THINNING_ENTRY_GET_FILTER_NAME "ImageFilter_GetFilterName"
#define THINNING_ENTRY_GET_FILTER_GROUP_NAME "ImageFilter_GetFilterGroupName"
#define THINNING_ENTRY_GET_FILTER_VERSION "ImageFilter_GetFilterVersion"
#define THINNING_ENTRY_CAN_LOCALIZE "ImageFilter_CanLocalize"
#define THINNING_ENTRY_GET_SUPPORTED_FORMATS "ImageFilter_GetSupportedFormats"
#define THINNING_ENTRY_GET_RULES "ImageFilter_GetRules"
#define THINNING_ENTRY_CREATE_FILTER_SETTINGS "ImageFilter_CreateFilterSettings"
#define THINNING_ENTRY_EXECUTE_FILTER "ImageFilter_ExecuteFilter"
#define THINNING_ENTRY_RELEASE_BLOCK "ImageFilter_ReleaseBlock"
#define THINNING_ENTRY_LAST_ERROR "ImageFilter_LastError"

/* The entry points' types, for the pointers dlsym gives a host. */
typedef int32_t (*ImageFilter_GetAPIVersion_fn)(void);
typedef const char16_t* (*ImageFilter_GetFilterName_fn)(void);
typedef const char16_t* (*ImageFilter_GetFilterGroupName_fn)(void);
typedef int32_t (*ImageFilter_GetFilterVersion_fn)(void);
typedef bool (*ImageFilter_CanLocalize_fn)(void);
typedef uint8_t* (*ImageFilter_GetSupportedFormats_fn)(void);
typedef uint8_t* (*ImageFilter_GetRules_fn)(void);
typedef uint8_t* (*ImageFilter_CreateFilterSettings_fn)(const uint8_t* fs, bool silent);
typedef bool (*ImageFilter_ExecuteFilter_fn)(const uint8_t* fs);
typedef void (*ImageFilter_ReleaseBlock_fn)(uint8_t* block);
typedef const char* (*ImageFilter_LastError_fn)(void);

/* THINNING_FILTER_API_VERSION. */
THINNING_FILTER_API int32_t ImageFilter_GetAPIVersion(void);
/* Zero-terminated UTF-16 texts with static lifetime; never free them. */
THINNING_FILTER_API const char16_t* ImageFilter_GetFilterName(void);
THINNING_FILTER_API const char16_t* ImageFilter_GetFilterGroupName(void);
/* THINNING_FILTER_VERSION. */
THINNING_FILTER_API int32_t ImageFilter_GetFilterVersion(void);
THINNING_FILTER_API bool ImageFilter_CanLocalize(void);
/* A new block describing the accepted and produced images; release it with
 * ImageFilter_ReleaseBlock. */
THINNING_FILTER_API uint8_t* ImageFilter_GetSupportedFormats(void);
/* A new block listing the rules "Thinning!Rule" accepts; release it with
 * ImageFilter_ReleaseBlock. Its root "Rules" has one child "Rule" per rule, in
 * the order above (the first is the default), each with the value nodes
 *   "Name"           the name to give "Thinning!Rule";
 *   "Steps"          parallel steps per pass, decimal;
 *   "Border"         how pixels beyond the image are read: "repeat-edge"
 *                    (they repeat the edge), "background", or "fixed" (the
 *                    outermost rows and columns are never removed);
 *   "KeepsTopology"  "1" when no pass changes the number of shapes or holes,
 *                    else "0";
 *   "Reproduces"     whose output the rule gives bit for bit, e.g.
 *                    "scikit-image skimage.morphology.thin"; "" for the
 *                    filter's own rules;
 *   "Description"    one line of English.
 * Plug-ins without this entry point know only "filter" and "topology". */
THINNING_FILTER_API uint8_t* ImageFilter_GetRules(void);
/* Completes the settings for the input image of the tree `fs` (only read).
 * Unless `silent`, shows the settings dialog. Returns a new block, or 0 when
 * there are no settings: ImageFilter_LastError then says why, and is "" when
 * the user cancelled the dialog. A silent call never opens a window: a tree
 * it refuses is reported on stderr and through ImageFilter_LastError. Where no GUI can be opened, a
 * call that is not silent counts as cancelled and says why (also on stderr). Release the block with
 * ImageFilter_ReleaseBlock. When the tree had no separate output image, the block's "OutputImage0"
 * names a new output buffer of Height x Stride bytes: it belongs to the host, which releases it
 * with ImageFilter_ReleaseBlock when it no longer needs the image. */
THINNING_FILTER_API uint8_t* ImageFilter_CreateFilterSettings(const uint8_t* fs, bool silent);
/* Runs the filter on the images of the tree `fs` (only read). The output pin
 * must hold the input image: at least its width and height, and a stride
 * that holds a row of its own width. On false, ImageFilter_LastError says
 * why: a refused tree (which pin, which key, which value), or a run that made
 * no pass (a negative "FilteringIterationsLimit"). A refused tree is shown in
 * a message box only when the host runs a Qt application of its own (and
 * calls on its thread); otherwise the message goes to stderr.
 *
 * Run-time keys of the tree's root, all optional:
 *   "Processing_Size", "Processing_Ptr" (addresses of int32): the total
 *       pixels of a pass and the pixels of the current pass done so far.
 *       The processed count starts every pass at 0, never exceeds the total,
 *       and equals it when the call returns.
 *   "nCore!KillSignal" (address of int32): the stop flag. Setting it nonzero
 *       from another thread ends the run within the current pass (every
 *       thread finishes the rows it is working on: one row when the flag is
 *       already set as a pass starts, else at most 32); the plug-in sets it
 *       back to 0 before returning.
 *   "nCore!Enabled" (int32): nonzero lets the run use several threads.
 * and the optional keys above. */
THINNING_FILTER_API bool ImageFilter_ExecuteFilter(const uint8_t* fs);
/* Frees a block or an output buffer the plug-in made; null is a no-op. */
THINNING_FILTER_API void ImageFilter_ReleaseBlock(uint8_t* block);
/* UTF-8 text of this thread's last failure ("<function>: <what went
 * wrong>"), "" when the thread's last call succeeded. Valid until the
 * thread's next call into the plug-in. */
THINNING_FILTER_API const char* ImageFilter_LastError(void);

#ifdef __cplusplus
}
#endif

#endif /* THINNING_FILTER_H */
