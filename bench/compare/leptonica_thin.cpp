// Times Leptonica's pixThinConnected (foreground, 8-connected skeleton, no
// iteration limit) on one thread. Usage: leptonica_thin IMAGE.pbm RUNS
// Prints the seconds of each run, one per line, then the skeleton's pixels.
#include <leptonica/allheaders.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE.pbm RUNS\n", argv[0]);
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
        pixDestroy(&skeleton);
    }
    std::printf("pixels %d\n", pixels);
    pixDestroy(&image);
    return 0;
}
