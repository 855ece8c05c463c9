// Turns a PNG or JPEG portrait into the inputs of bremLumetraProcess, written to a folder, as
// captured or as one of the scenes a camera meets (SCENE, below):
//
// usage: lumetra_prepare_portrait PHOTO OUTPUT_FOLDER [SCENE [CASCADE_XML]]
//
//   full.rgb16    the photo, enlarged by the smallest whole factor that makes the widest face at
//                 least 400 pixels wide (a phone's portrait), cut to sides that are multiples of 4;
//                 RGB, 16 bits per channel holding 14-bit values (the sRGB value 0..1 x 16383,
//                 rounded: v8 x 16383 / 255 as captured), rows without padding (format 4100)
//   small.rgb16   the same at a quarter of each side (area average of full.rgb16)
//   person.gray   person mask at the small size, 8 bits, 255 inside
//   skin.gray     skin mask at the small size, 8 bits, 255 inside
//   portrait.txt  "full W H", "small w h", "faces N", then "face left top right bottom roll" per
//                 face: inclusive bounds in the small copy's coordinates, roll 0
//
// Rules:
//   faces   OpenCV's frontal-face Haar cascade on the equalised gray photo (Debian opencv-data),
//           faces of at least a tenth of the shorter side.
//   body    per face, the region from 1.5 face widths left of the face to 1.5 right of it, and
//           from 0.6 face heights above it to the bottom of the photo.
//   person  cv::grabCut on the small copy: definite background outside every body region,
//           probable foreground inside, definite foreground inside each face; 5 iterations.
//   skin    inside the person mask and the union of the body regions and the faces widened by
//           half their size: a pixel is skin when its Cr lies in [133, 173] and its Cb in
//           [77, 127] (YCrCb); then opened by a 3x3 disk, which drops specks of one or two
//           pixels.
//   The faces and both masks always come from the photo as captured, as the camera's detectors
//   would find them; a scene changes only the two RGB copies.
//
// Scenes: each changes the enlarged photo in linear light (the 8-bit values decoded from sRGB,
// changed, encoded back and written with 14 bits); the small copy is the changed photo's area
// average. W is the widest face's width in the enlarged photo; the person weight is the person
// mask brought to the enlarged size and feathered by a Gaussian of sigma W / 40.
//   captured   the photo as it is.
//   low-light  the exposure cut to a fifth, then sensor-like noise: per pixel and channel a
//              Gaussian of variance 0.0004 x v + 0.001^2 (shot and read noise, v the linear
//              value), from a fixed seed, so the scene is the same on every run.
//   back-lit   the person darkened to 0.12 and the background brightened 1.6 times through the
//              person weight, its mask first closed by a disk W / 2 across (the collar and the
//              holes of the cut filled; outside the photo counts as background). The brightened
//              background rolls off softly below 0.85 (v' = 0.85 (1 - exp(-1.6 v / 0.85))), so
//              no flood of clipped light stands beside the face.
//   side-lit   a hard light falling across the face and the body from the photo's right: a gain
//              of 0.12 left of the face's middle rising to 2.5 right of it, smoothly (in log gain)
//              over W / 2 about the face's centre and flat beyond, through the person weight, its
//              mask first eroded by a disk 0.03 W across (the light stays off the background
//              beside the person, which is far from the light and keeps its exposure). The lit
//              side clips.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace {

const char* kDefaultCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
constexpr int kMinFaceWidthInFull = 400;

std::vector<cv::Rect> detectFaces(const cv::Mat& bgr, const std::string& cascadePath) {
    cv::CascadeClassifier cascade;
    if (!cascade.load(cascadePath)) {
        fprintf(stderr, "prepare: cannot load the face cascade %s\n", cascadePath.c_str());
        return {};
    }
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(gray, gray);
    const int minSide = std::min(bgr.cols, bgr.rows) / 10;
    std::vector<cv::Rect> faces;
    cascade.detectMultiScale(gray, faces, 1.1, 5, 0, cv::Size(minSide, minSide));
    return faces;
}

// BGR in 0..1 (float) to 16-bit RGB holding 14-bit values.
cv::Mat toRgb14(const cv::Mat& bgr) {
    cv::Mat rgb, out;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(out, CV_16UC3, 16383.0);
    return out;
}

float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float linearToSrgb(float v) {
    v = std::min(1.0f, std::max(0.0f, v));
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// 8-bit BGR to linear light, 0..1 (float).
cv::Mat toLinear(const cv::Mat& bgr8) {
    float table[256];
    for (int i = 0; i < 256; ++i) table[i] = srgbToLinear(i / 255.0f);
    cv::Mat out(bgr8.size(), CV_32FC3);
    for (int y = 0; y < bgr8.rows; ++y) {
        const uint8_t* in = bgr8.ptr<uint8_t>(y);
        float* o = out.ptr<float>(y);
        for (int i = 0; i < bgr8.cols * 3; ++i) o[i] = table[in[i]];
    }
    return out;
}

// Linear light back to sRGB values, 0..1 (float), clipped.
cv::Mat toSrgb(const cv::Mat& linear) {
    cv::Mat out(linear.size(), CV_32FC3);
    for (int y = 0; y < linear.rows; ++y) {
        const float* in = linear.ptr<float>(y);
        float* o = out.ptr<float>(y);
        for (int i = 0; i < linear.cols * 3; ++i) o[i] = linearToSrgb(in[i]);
    }
    return out;
}

bool writeRaw(const std::string& path, const cv::Mat& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int y = 0; y < image.rows; ++y)
        out.write(reinterpret_cast<const char*>(image.ptr(y)), static_cast<std::streamsize>(image.cols * image.elemSize()));
    return static_cast<bool>(out);
}

cv::Rect bodyOf(const cv::Rect& face, const cv::Size& size) {
    const int left = face.x - face.width * 3 / 2, right = face.x + face.width + face.width * 3 / 2;
    const int top = face.y - face.height * 3 / 5;
    return cv::Rect(cv::Point(left, top), cv::Point(right, size.height)) & cv::Rect(cv::Point(0, 0), size);
}

cv::Rect widened(const cv::Rect& face, const cv::Size& size) {
    return cv::Rect(face.x - face.width / 4, face.y - face.height / 4, face.width * 3 / 2, face.height * 3 / 2) &
           cv::Rect(cv::Point(0, 0), size);
}

cv::Mat personMask(const cv::Mat& smallBgr, const std::vector<cv::Rect>& faces) {
    cv::Mat labels(smallBgr.size(), CV_8UC1, cv::Scalar(cv::GC_BGD));
    for (const cv::Rect& face : faces) labels(bodyOf(face, smallBgr.size())).setTo(cv::GC_PR_FGD);
    for (const cv::Rect& face : faces) labels(face & cv::Rect(cv::Point(0, 0), smallBgr.size())).setTo(cv::GC_FGD);
    cv::Mat person(smallBgr.size(), CV_8UC1, cv::Scalar(0));
    if (faces.empty()) return person;
    cv::Mat background, foreground;
    cv::grabCut(smallBgr, labels, cv::Rect(), background, foreground, 5, cv::GC_INIT_WITH_MASK);
    person.setTo(255, (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD));
    return person;
}

cv::Mat skinMask(const cv::Mat& smallBgr, const std::vector<cv::Rect>& faces, const cv::Mat& person) {
    cv::Mat region(smallBgr.size(), CV_8UC1, cv::Scalar(0));
    for (const cv::Rect& face : faces) {
        region(bodyOf(face, smallBgr.size())).setTo(255);
        region(widened(face, smallBgr.size())).setTo(255);
    }
    cv::Mat ycrcb, skin;
    cv::cvtColor(smallBgr, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::inRange(ycrcb, cv::Scalar(0, 133, 77), cv::Scalar(255, 173, 127), skin);
    skin = skin & region & person;
    // Specks of skin colour on the background beside the person are no skin.
    cv::morphologyEx(skin, skin, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    return skin;
}

// --- scenes -------------------------------------------------------------------------------

struct Scene {
    cv::Mat linear;          // the enlarged photo in linear light, changed in place
    cv::Mat person;          // the person mask at the small size
    cv::Rect face;           // the widest face in the enlarged photo
};

constexpr float kFeather = 1.0f / 40;                 // sigma of the person weight's feather, of W
constexpr float kLowExposure = 0.2f, kShotNoise = 0.0004f, kReadNoise = 0.001f;
constexpr float kBackPerson = 0.12f, kBackGround = 1.6f, kBackShoulder = 0.85f, kBackClose = 0.5f;
constexpr float kSideDark = 0.12f, kSideLit = 2.5f, kSideSpan = 0.5f, kSideErode = 0.03f;

// The person weight at the enlarged size (0..1, one channel): the mask closed by a disk
// `diskOfWidth` x W across when that is above 0, or eroded by one when it is below, then
// feathered.
cv::Mat personWeight(const Scene& scene, float diskOfWidth) {
    const int w = scene.face.width;
    const int smallRadius = static_cast<int>(std::fabs(diskOfWidth) * w / 2 * scene.person.cols / scene.linear.cols);
    cv::Mat mask = scene.person, full, soft;
    if (smallRadius > 0) {
        // Outside the photo is background: without the margin, closing would join the person to
        // the photo's edge.
        cv::Mat padded;
        const int disk = 2 * smallRadius + 1;
        cv::copyMakeBorder(scene.person, padded, disk, disk, disk, disk, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::morphologyEx(padded, padded, diskOfWidth > 0 ? cv::MORPH_CLOSE : cv::MORPH_ERODE,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(disk, disk)), cv::Point(-1, -1), 1,
                         cv::BORDER_CONSTANT, cv::Scalar(0));
        mask = padded(cv::Rect(disk, disk, scene.person.cols, scene.person.rows)).clone();
    }
    cv::resize(mask, full, scene.linear.size(), 0, 0, cv::INTER_LINEAR);
    full.convertTo(full, CV_32F, 1.0 / 255.0);
    cv::GaussianBlur(full, soft, cv::Size(), w * kFeather);
    return soft;
}

// Each value v of the photo replaced by change(v, person weight, column).
void changeEach(Scene& scene, const cv::Mat& weight, const std::function<float(float, float, int)>& change) {
    for (int y = 0; y < scene.linear.rows; ++y) {
        float* row = scene.linear.ptr<float>(y);
        const float* person = weight.ptr<float>(y);
        for (int x = 0; x < scene.linear.cols; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = change(row[x * 3 + c], person[x], x);
    }
}

void lowLight(Scene& scene) {
    cv::RNG rng(21);
    cv::Mat noise(scene.linear.size(), CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    for (int y = 0; y < scene.linear.rows; ++y) {
        float* row = scene.linear.ptr<float>(y);
        const float* n = noise.ptr<float>(y);
        for (int i = 0; i < scene.linear.cols * 3; ++i) {
            const float v = row[i] * kLowExposure;
            row[i] = v + n[i] * std::sqrt(kShotNoise * v + kReadNoise * kReadNoise);
        }
    }
}

void backLit(Scene& scene) {
    changeEach(scene, personWeight(scene, kBackClose), [](float v, float person, int) {
        const float background = kBackShoulder * (1.0f - std::exp(-kBackGround * v / kBackShoulder));
        return person * kBackPerson * v + (1.0f - person) * background;
    });
}

void sideLit(Scene& scene) {
    const float centre = scene.face.x + scene.face.width / 2.0f, span = kSideSpan * scene.face.width;
    const float dark = std::log(kSideDark), lit = std::log(kSideLit);
    changeEach(scene, personWeight(scene, -kSideErode), [&](float v, float person, int x) {
        const float t = std::min(1.0f, std::max(0.0f, (x - centre) / span + 0.5f));
        const float gain = std::exp(dark + (lit - dark) * t * t * (3.0f - 2.0f * t));
        return person * gain * v + (1.0f - person) * v;
    });
}

using SceneRule = void (*)(Scene&);
const std::map<std::string, SceneRule>& sceneRules() {
    static const std::map<std::string, SceneRule> rules{
        {"captured", nullptr}, {"low-light", lowLight}, {"back-lit", backLit}, {"side-lit", sideLit}};
    return rules;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string sceneName = argc > 3 ? argv[3] : "captured";
    const auto rule = sceneRules().find(sceneName);
    if (argc < 3 || rule == sceneRules().end()) {
        fprintf(stderr, "usage: %s PHOTO OUTPUT_FOLDER [captured|low-light|back-lit|side-lit [CASCADE_XML]]\n",
                argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) {
        fprintf(stderr, "prepare: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<cv::Rect> faces = detectFaces(photo, argc > 4 ? argv[4] : kDefaultCascade);
    cv::Rect widest;
    for (const cv::Rect& f : faces)
        if (f.width > widest.width) widest = f;
    const int factor = widest.width > 0 ? std::max(1, (kMinFaceWidthInFull + widest.width - 1) / widest.width) : 1;

    cv::Mat enlarged;
    cv::resize(photo, enlarged, cv::Size(photo.cols * factor, photo.rows * factor), 0, 0, cv::INTER_CUBIC);
    const cv::Mat full = enlarged(cv::Rect(0, 0, enlarged.cols / 4 * 4, enlarged.rows / 4 * 4));
    cv::Mat small;
    cv::resize(full, small, cv::Size(full.cols / 4, full.rows / 4), 0, 0, cv::INTER_AREA);

    // Faces in the small copy: the photo's rectangles times factor / 4.
    std::vector<cv::Rect> smallFaces;
    for (const cv::Rect& f : faces) {
        cv::Rect r(f.x * factor / 4, f.y * factor / 4, f.width * factor / 4, f.height * factor / 4);
        r &= cv::Rect(0, 0, small.cols, small.rows);
        if (r.area() > 0) smallFaces.push_back(r);
    }

    const cv::Mat person = personMask(small, smallFaces);
    const cv::Mat skin = skinMask(small, smallFaces, person);

    cv::Mat fullScene;
    if (rule->second == nullptr || faces.empty()) {
        full.convertTo(fullScene, CV_32FC3, 1.0 / 255.0);
    } else {
        Scene scene{toLinear(full), person,
                    cv::Rect(widest.x * factor, widest.y * factor, widest.width * factor, widest.height * factor)};
        rule->second(scene);
        fullScene = toSrgb(scene.linear);
    }
    const cv::Mat full14 = toRgb14(fullScene);
    cv::Mat small14;
    cv::resize(full14, small14, small.size(), 0, 0, cv::INTER_AREA);

    bool ok = writeRaw(folder + "/full.rgb16", full14) && writeRaw(folder + "/small.rgb16", small14) &&
              writeRaw(folder + "/person.gray", person) && writeRaw(folder + "/skin.gray", skin);
    cv::imwrite(folder + "/person.png", person);
    cv::imwrite(folder + "/skin.png", skin);

    std::ofstream text(folder + "/portrait.txt", std::ios::trunc);
    text << "full " << full.cols << " " << full.rows << "\n";
    text << "small " << small.cols << " " << small.rows << "\n";
    text << "faces " << smallFaces.size() << "\n";
    for (const cv::Rect& r : smallFaces)
        text << "face " << r.x << " " << r.y << " " << r.x + r.width - 1 << " " << r.y + r.height - 1 << " 0\n";
    ok = ok && static_cast<bool>(text);
    printf("prepare: %dx%d photo, %zu face(s), enlarged %dx to %dx%d, small copy %dx%d, scene %s\n", photo.cols,
           photo.rows, faces.size(), factor, full.cols, full.rows, small.cols, small.rows, sceneName.c_str());
    return ok ? 0 : 1;
}
