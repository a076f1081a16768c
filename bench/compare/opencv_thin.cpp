// Times OpenCV's ximgproc::thinning (Zhang-Suen or Guo-Hall) to a full
// skeleton on one thread.
// Usage: opencv_thin [--write SKELETON.pbm] IMAGE.pbm zhangsuen|guohall RUNS
// Prints the seconds of each run, one per line, then the skeleton's pixels;
// --write also writes the skeleton (its non-zero pixels black) as a PBM file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "pbm.h"
#include "write_option.h"

int main(int argc, char** argv) {
    const char* write_path = peers::TakeWriteOption(argc, argv);
    if (argc != 4) {
        std::fprintf(
            stderr, "usage: opencv_thin [--write SKELETON.pbm] IMAGE.pbm zhangsuen|guohall RUNS\n");
        return 2;
    }
    const peers::Pbm pbm = peers::ReadPbm(argv[1]);
    const int type = std::strcmp(argv[2], "guohall") == 0 ? cv::ximgproc::THINNING_GUOHALL
                                                          : cv::ximgproc::THINNING_ZHANGSUEN;
    const int runs = std::atoi(argv[3]);
    cv::setNumThreads(1);
    // OpenCV thins the non-zero pixels: the black objects become 255.
    cv::Mat image(pbm.height, pbm.width, CV_8UC1);
    for (int y = 0; y < pbm.height; ++y)
        for (int x = 0; x < pbm.width; ++x)
            image.at<std::uint8_t>(y, x) = pbm.Black(x, y) ? 255 : 0;
    cv::Mat skeleton;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        cv::ximgproc::thinning(image, skeleton, type);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.6f\n", took.count());
        std::fflush(stdout);
    }
    std::printf("pixels %d\n", cv::countNonZero(skeleton));
    if (write_path != nullptr && !skeleton.empty() &&
        !peers::WritePbm(write_path, skeleton.cols, skeleton.rows,
                         [&](int x, int y) { return skeleton.at<std::uint8_t>(y, x) != 0; })) {
        std::fprintf(stderr, "opencv_thin: cannot write %s\n", write_path);
        return 1;
    }
    return 0;
}
