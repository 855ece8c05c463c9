// One picture of a whole run for the eye: each scene's input beside its output, scaled down
// (area average) into 240-pixel boxes, a caption above each pair, three pairs a row. Inputs and
// outputs are the PNGs lumetra_run writes, both mapped from 14 bits to 8 the same way.
//
// usage: lumetra_overview OVERVIEW_PNG CAPTION INPUT_PNG OUTPUT_PNG [CAPTION INPUT_PNG OUTPUT_PNG]...
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kBox = 240;       // each picture fits a square of this side
constexpr int kGap = 8;         // between pictures and around the whole
constexpr int kCaption = 28;    // caption strip above each pair
constexpr int kPairsPerRow = 3;
const cv::Scalar kGround(40, 40, 40);
const cv::Scalar kText(235, 235, 235);

struct Pair {
    std::string caption;
    cv::Mat input, output;
};

// `image` scaled to fit the box, centred in it.
void place(cv::Mat& canvas, const cv::Mat& image, int left, int top) {
    const double scale = std::min(double(kBox) / image.cols, double(kBox) / image.rows);
    const cv::Size size(std::max(1, int(image.cols * scale + 0.5)), std::max(1, int(image.rows * scale + 0.5)));
    cv::Mat scaled;
    cv::resize(image, scaled, size, 0, 0, cv::INTER_AREA);
    scaled.copyTo(canvas(cv::Rect(left + (kBox - size.width) / 2, top + (kBox - size.height) / 2, size.width,
                                  size.height)));
}

cv::Mat compose(const std::vector<Pair>& pairs) {
    const int cellWidth = 2 * kBox + kGap, cellHeight = kCaption + kBox;
    const int columns = std::min<int>(kPairsPerRow, static_cast<int>(pairs.size()));
    const int rows = (static_cast<int>(pairs.size()) + kPairsPerRow - 1) / kPairsPerRow;
    cv::Mat canvas(kGap + rows * (cellHeight + kGap), kGap + columns * (cellWidth + 2 * kGap), CV_8UC3, kGround);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const int left = kGap + static_cast<int>(i % kPairsPerRow) * (cellWidth + 2 * kGap);
        const int top = kGap + static_cast<int>(i / kPairsPerRow) * (cellHeight + kGap);
        cv::putText(canvas, pairs[i].caption, cv::Point(left, top + kCaption - 9), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                    kText, 1, cv::LINE_AA);
        place(canvas, pairs[i].input, left, top + kCaption);
        place(canvas, pairs[i].output, left + kBox + kGap, top + kCaption);
    }
    return canvas;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 2) % 3 != 0) {
        fprintf(stderr, "usage: %s OVERVIEW_PNG CAPTION INPUT_PNG OUTPUT_PNG [CAPTION INPUT_PNG OUTPUT_PNG]...\n",
                argv[0]);
        return 2;
    }
    std::vector<Pair> pairs;
    for (int i = 2; i + 2 < argc; i += 3) {
        Pair p{argv[i], cv::imread(argv[i + 1], cv::IMREAD_COLOR), cv::imread(argv[i + 2], cv::IMREAD_COLOR)};
        if (p.input.empty() || p.output.empty()) {
            fprintf(stderr, "overview: cannot read %s or %s\n", argv[i + 1], argv[i + 2]);
            return 1;
        }
        pairs.push_back(p);
    }
    const cv::Mat canvas = compose(pairs);
    if (!cv::imwrite(argv[1], canvas)) {
        fprintf(stderr, "overview: cannot write %s\n", argv[1]);
        return 1;
    }
    printf("overview: %zu scenes, %dx%d, %s\n", pairs.size(), canvas.cols, canvas.rows, argv[1]);
    return 0;
}
