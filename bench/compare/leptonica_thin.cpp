// Times Leptonica's pixThinConnected (foreground, 8-connected skeleton, no
// iteration limit) on one thread.
// Usage: leptonica_thin [--write SKELETON.pbm] IMAGE.pbm RUNS
// Prints the seconds of each run, one per line, then the skeleton's pixels;
// --write also writes the skeleton as a PBM file.
#include <leptonica/allheaders.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "write_option.h"

int main(int argc, char** argv) {
    const char* write_path = peers::TakeWriteOption(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: leptonica_thin [--write SKELETON.pbm] IMAGE.pbm RUNS\n");
        return 2;
    }
    setMsgSeverity(L_SEVERITY_ERROR);
    PIX* image = pixRead(argv[1]);  // 1 bit per pixel, 1 = black = foreground
    if (image == nullptr) return 1;
    const int runs = std::atoi(argv[2]);
    l_int32 pixels = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        PIX* skeleton = pixThinConnected(image, L_THIN_FG, 8, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.6f\n", took.count());
        std::fflush(stdout);
        pixCountPixels(skeleton, &pixels, nullptr);
        if (write_path != nullptr && r + 1 == runs && pixWrite(write_path, skeleton, IFF_PNM) != 0)
            std::fprintf(stderr, "leptonica_thin: cannot write %s\n", write_path);
        pixDestroy(&skeleton);
    }
    std::printf("pixels %d\n", pixels);
    pixDestroy(&image);
    return 0;
}
