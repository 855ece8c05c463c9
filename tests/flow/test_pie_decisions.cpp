// The night and day strategy tables pinned comparison by comparison: every threshold at its edge,
// the scene flags and the lux range, the face-size and face-count limits, which row wins when two
// hold at once, and which photo (small or full) each measure reads. The sensors' records are
// given by the test; each case names the row that must decide by the line that row logs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "bremLumetra.h"
#include "flow/pie.h"
#include "log_capture.h"
#include "pie_test_support.h"
#include "quiver/sys/result.h"
#include "refine_tone/refine_tone.h"
#include "sys_properties.h"

namespace {

using pietest::faceKind;
using pietest::kEnforce;
using pietest::GivenPie;
using pietest::refineKind;

// 14-bit levels whose brightness on the 8-bit scale is 10 and 200.
constexpr uint16_t kDim = 643, kBright = 12850, kGrey = 8000;

// Small photo 64 x 48, full photo 256 x 192. Night rectangles are in small coordinates, day
// rectangles in full coordinates; each lies inside both photos, so the photo a measure reads
// decides what it sees.
const XRect kNightFace{20, 10, 29, 19};         // bright on small, dim on full
const XRect kNightFaceDoubled{14, 4, 34, 24};  // striped (uneven) on small, even on full
const XRect kDayFace{40, 30, 49, 39};          // dim on small, bright on full
const XRect kSplitFace{2, 30, 11, 39};         // upper half dim, lower half bright (median exactly 10)
const XRect kCornerFace{54, 38, 63, 47};       // doubled: 16 x 16 once clamped to small, 21 x 21 on full
const XRect kEdgeFace{54, 14, 63, 23};         // doubled: {48, 8, 63, 28} on small, evenly grey
constexpr int32_t kDoubledSide = 21;           // kNightFace doubled about its centre

bool inside(const XRect& r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

cv::XImage newImage(int width, int height, int format) {
    cv::XImage image(nullptr, static_cast<uint32_t>(width), static_cast<uint32_t>(height), format);
    EXPECT_TRUE(image.isValid());
    return image;
}

void fillRgb(const cv::XImage& image, const std::function<uint16_t(int, int)>& level) {
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(image.data[0] + static_cast<ptrdiff_t>(y) * image.stride[0]);
        for (int x = 0; x < image.width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = level(x, y);
    }
}

void fillGray(const cv::XImage& image, uint8_t value) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.data[0][static_cast<ptrdiff_t>(y) * image.stride[0] + x] = value;
}

uint16_t smallLevel(int x, int y) {
    if (inside(kNightFace, x, y)) return kBright;
    // Stripes around the night face make its doubled region uneven (a Gini well above 0).
    if (inside(kNightFaceDoubled, x, y)) return x % 2 ? 16383 : 0;
    if (inside(kDayFace, x, y)) return kDim;
    if (inside(kSplitFace, x, y)) return y < kSplitFace.top + 5 ? kDim : kBright;
    // Stripes at the left edge: a region run past the right edge would take them in from the
    // next rows.
    if (x < 5 && y < 30) return x % 2 ? 16383 : 0;
    return kGrey;
}

uint16_t fullLevel(int x, int y) {
    // Even and dim over the night face's doubled region: no Gini to speak of there.
    if (inside(kNightFaceDoubled, x, y)) return kDim;
    if (inside(kDayFace, x, y)) return kBright;
    return kGrey;
}

struct Photo {
    Photo()
        : small(newImage(64, 48, kBIFormatR16G16B16)),
          full(newImage(256, 192, kBIFormatR16G16B16)),
          body(newImage(256, 192, kBIFormatGray)),
          skin(newImage(64, 48, kBIFormatGray)) {
        fillRgb(small, smallLevel);
        fillRgb(full, fullLevel);
        fillGray(body, 255);
        fillGray(skin, 255);
        context.srcSmall = small;
        context.srcFull = full;
        context.maskBody = body;
        context.maskSkin = skin;
        context.faces = {FaceAttr{kNightFace, 0}};
        context.adjustment = {0.25f, 0.5f, 0.75f, 0.125f, 2.5f};  // soft, night, hazy, clear, ostrel
    }
    cv::XImage small, full, body, skin;
    Context context;
};


// What a table row does: the line it logs (a fragment) and the plan it leaves.
struct Outcome {
    const char* row;
    const char* log;
    int32_t mode;
    const char* refine;  // "night", "back", "soft" or ""
    const char* faceTone;
    bool doAlpha;
    float alpha;
};


// Plans one photo and checks it against the row that must decide; returns the query value.
template <typename Side>
int32_t expectRow(const Context& context, const std::vector<FaceProps>& props, const Outcome& want) {
    SCOPED_TRACE(std::string("expected row ") + want.row);
    GivenPie<Side> pie(context, props);
    EXPECT_EQ(pie.senseLighting(), BDKResultSuccess);
    int32_t mode = -9, query = -9;
    LogCapture log;
    EXPECT_EQ(pie.makePipeline(&mode, &query), BDKResultSuccess);
    EXPECT_TRUE(log.contains(want.log)) << want.log;
    EXPECT_EQ(mode, want.mode);
    EXPECT_EQ(refineKind(pie), want.refine);
    EXPECT_EQ(faceKind(pie), want.faceTone);
    EXPECT_EQ(pie.doAlpha(), want.doAlpha);
    if (want.doAlpha) {
        EXPECT_FLOAT_EQ(pie.alpha(), want.alpha);
    }
    return query;
}

using Setup = std::function<void(Context&, std::vector<FaceProps>&)>;

float below(float v) { return std::nextafter(v, -std::numeric_limits<float>::infinity()); }
float above(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }

// The Gini of the night face as the measure sees it: its doubled region of the small photo.
float nightFaceGini(const Photo& photo) {
    XRect r = kNightFace;
    r.scale(2.0f, 2.0f);
    r.clampToImage(photo.small);
    EXPECT_EQ(r, kNightFaceDoubled);
    float gini = -1.0f;
    EXPECT_EQ(getGini(viewOfRect(photo.small, r), viewOfRect(photo.skin, r), gini), BDKResultSuccess);
    EXPECT_GT(gini, 0.05f);
    return gini;
}

// ---- night ------------------------------------------------------------------------------------

enum NightRow { kN1, kN2, kN3, kN4, kN5a, kN5b, kN6, kN7, kN8, kNightRows };

const Outcome kNight[kNightRows] = {
    {"1", "PieNight::makePipeline=> facenum = 0, strategy: None\n", BLumetraModeUnknown, "", "", false, 0},
    {"2", "PieNight::makePipeline=> face luminance < threshold(", BLumetraModeUnknown, "", "", false, 0},
    {"3", "PieNight::makePipeline=> face gini > threshold(", BLumetraModeUnknown, "", "", false, 0},
    {"4", "PieNight::makePipeline=> there is strong backward or mix-color lighting, strategy: None\n",
     BLumetraModeUnknown, "", "", false, 0},
    {"5a", "PieNight::makePipeline=> all face size are too small, and it is indoors or inmarket, strategy: ",
     BLumetraModeNight, "night", "", true, 0.5f},
    {"5b", "PieNight::makePipeline=> all face size are too small, and it is not indoors or inmarket, strategy: ",
     BLumetraModeNight, "night", "", false, 0},
    {"6", "PieNight::makePipeline=> there is strong intensity lighting, or is top-light & gini-valid, strategy: ",
     BLumetraModeNight, "night", "night", false, 0},
    {"7", "PieNight::makePipeline=> luxindex in [", BLumetraModeNight, "night", "", true, 0.5f},
    {"8", "PieNight::makePipeline=> default, strategy: RefineToneNightLLR\n", BLumetraModeNight, "night", "", false,
     0},
};

FaceProps nightFace(XRect rect = kNightFace) {
    FaceProps p;
    p.rect = rect;
    p.lightingType = 0;
    p.lightingIntensity = 0;
    p.lightingPosition = 0;
    return p;
}

struct NightCase {
    const char* name;
    Setup setup;
    NightRow row;
};

void runNight(const std::vector<NightCase>& cases) {
    for (const NightCase& c : cases) {
        SCOPED_TRACE(c.name);
        Photo photo;
        std::vector<FaceProps> props = {nightFace()};
        c.setup(photo.context, props);
        EXPECT_EQ(expectRow<PieNight>(photo.context, props, kNight[c.row]), -1);
    }
}

// Each threshold at equality and one step on either side; the luminance is the darkest face's
// median (200 on the night face), the Gini the night face's.
TEST(NightDecisions, ThresholdsAtTheirEdges) {
    const float g = nightFaceGini(Photo());
    auto luminance = [](float min) {
        return [min](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceNight = {true, min, 0}; };
    };
    auto gini0 = [](float min) {
        return [min](Context& c, std::vector<FaceProps>&) { c.threshold.gini0 = {true, min, 0}; };
    };
    auto topGini1 = [](float min) {
        return [min](Context& c, std::vector<FaceProps>& f) {
            c.threshold.topLight.enable = true;
            c.threshold.gini1 = {true, min, 0};
            f[0].lightingPosition = 2;
        };
    };
    auto split = [](float min) {
        return [min](Context& c, std::vector<FaceProps>& f) {
            c.threshold.luminanceNight = {true, min, 0};
            f = {nightFace(kSplitFace)};
        };
    };
    runNight({
        {"luminance min 199", luminance(199.0f), kN8},
        {"luminance min just below 200", luminance(below(200.0f)), kN8},
        {"luminance min 200", luminance(200.0f), kN8},
        {"luminance min just above 200", luminance(above(200.0f)), kN2},
        {"luminance min 201", luminance(201.0f), kN2},
        {"luminance off", [](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceNight = {false, 255, 0}; },
         kN8},
        {"half-and-half face: median 10 at min 10", split(10.0f), kN8},
        {"half-and-half face: median 10 at min 11", split(11.0f), kN2},
        {"darkest face decides",
         [](Context& c, std::vector<FaceProps>& f) {
             c.threshold.luminanceNight = {true, 11.0f, 0};
             f.push_back(nightFace(kSplitFace));
         },
         kN2},
        {"gini0 min just below the Gini", gini0(below(g)), kN3},
        {"gini0 min at the Gini", gini0(g), kN8},
        {"gini0 min just above the Gini", gini0(above(g)), kN8},
        {"gini0 off", [](Context& c, std::vector<FaceProps>&) { c.threshold.gini0 = {false, -1, 0}; }, kN8},
        {"gini1 min just below the Gini", topGini1(below(g)), kN6},
        {"gini1 min at the Gini", topGini1(g), kN8},
        {"gini1 min just above the Gini", topGini1(above(g)), kN8},
        {"gini1 off",
         [&](Context& c, std::vector<FaceProps>& f) { topGini1(-1.0f)(c, f), c.threshold.gini1.enable = false; },
         kN8},
        {"top light off",
         [&](Context& c, std::vector<FaceProps>& f) { topGini1(-1.0f)(c, f), c.threshold.topLight.enable = false; },
         kN8},
    });
}

// The face-size limit (the doubled face is 21 x 21) in the size test and in the Gini measure,
// which leaves a face out below the limit.
TEST(NightDecisions, FaceSizeLimits) {
    auto sizeMin = [](int32_t min) {
        return [min](Context& c, std::vector<FaceProps>&) { c.threshold.faceSizeMin = {true, min, 0}; };
    };
    // Gini measured: row 3; left out: the maximum stays 0, not above 0, and the faces are small.
    auto giniWithSizeMin = [](int32_t min) {
        return [min](Context& c, std::vector<FaceProps>&) {
            c.threshold.faceSizeMin = {true, min, 0};
            c.threshold.gini0 = {true, 0.0f, 0};
        };
    };
    runNight({
        {"size min 20", sizeMin(kDoubledSide - 1), kN8},
        {"size min 21", sizeMin(kDoubledSide), kN8},
        {"size min 22", sizeMin(kDoubledSide + 1), kN5b},
        {"size min negative: no face is large enough", sizeMin(-1), kN5b},
        {"size min 0", sizeMin(0), kN8},
        {"size limit off", [](Context& c, std::vector<FaceProps>&) { c.threshold.faceSizeMin = {false, 1000, 0}; },
         kN8},
        {"one face large enough",
         [&](Context& c, std::vector<FaceProps>& f) {
             sizeMin(kDoubledSide)(c, f);
             f.insert(f.begin(), nightFace(XRect(20, 10, 21, 11)));
         },
         kN8},
        {"gini with size min 20", giniWithSizeMin(kDoubledSide - 1), kN3},
        {"gini with size min 21", giniWithSizeMin(kDoubledSide), kN3},
        {"gini with size min 22", giniWithSizeMin(kDoubledSide + 1), kN5b},
        {"gini with size min negative (signed)", giniWithSizeMin(-1), kN3},
    });
}

TEST(NightDecisions, LuxRangeAndSceneFlags) {
    // Row 5a (small faces) and row 7 share the lux range; each with its scene flags.
    auto small = [](Context& c) { c.threshold.faceSizeMin = {true, 200, 0}; };
    auto lux = [](int32_t value, int32_t min = 100, int32_t max = 900) {
        return [=](Context& c) { c.threshold.luxindex = {true, min, max}, c.luxindex = value; };
    };
    auto scene = [](int32_t indoors, int32_t market) {
        return [=](Context& c) { c.scene.isIndoors = indoors, c.scene.isInMarket = market; };
    };
    struct Lux {
        const char* name;
        std::function<void(Context&)> luxSetup;
        bool inRange;
    };
    const Lux luxCases[] = {
        {"lux 99", lux(99), false},     {"lux 100", lux(100), true},  {"lux 101", lux(101), true},
        {"lux 899", lux(899), true},    {"lux 900", lux(900), true},  {"lux 901", lux(901), false},
        {"lux -10 in [-10, 10]", lux(-10, -10, 10), true},
        {"lux -11 in [-10, 10]", lux(-11, -10, 10), false},
        {"range off, lux 5000", [](Context& c) { c.threshold.luxindex = {false, 100, 900}, c.luxindex = 5000; }, true},
    };
    std::vector<NightCase> cases;
    for (const Lux& l : luxCases) {
        const auto luxSetup = l.luxSetup;
        cases.push_back({l.name, [=](Context& c, std::vector<FaceProps>&) { small(c), scene(1, 0)(c), luxSetup(c); },
                         l.inRange ? kN5a : kN5b});
        cases.push_back({l.name, [=](Context& c, std::vector<FaceProps>&) { scene(0, 1)(c), luxSetup(c); },
                         l.inRange ? kN7 : kN8});
    }
    struct Flags {
        int32_t indoors, market;
        NightRow withSmallFaces, otherwise;
    };
    // Row 5a asks for a flag equal to 1, row 7 for a flag other than 0.
    const Flags flags[] = {
        {0, 0, kN5b, kN8},  {1, 0, kN5a, kN7},  {0, 1, kN5a, kN7}, {2, 0, kN5b, kN7}, {0, 2, kN5b, kN7},
        {-1, 0, kN5b, kN7}, {0, -1, kN5b, kN7}, {2, 1, kN5a, kN7}, {1, 2, kN5a, kN7}, {2, 2, kN5b, kN7},
    };
    std::vector<std::string> names;
    for (const Flags& flag : flags)
        names.push_back("indoors " + std::to_string(flag.indoors) + ", market " + std::to_string(flag.market));
    for (size_t i = 0; i < std::size(flags); ++i) {
        const auto flagSetup = scene(flags[i].indoors, flags[i].market);
        cases.push_back({names[i].c_str(), [=](Context& c, std::vector<FaceProps>&) { small(c), flagSetup(c); },
                         flags[i].withSmallFaces});
        cases.push_back(
            {names[i].c_str(), [=](Context& c, std::vector<FaceProps>&) { flagSetup(c); }, flags[i].otherwise});
    }
    runNight(cases);
}

TEST(NightDecisions, LightingClasses) {
    auto type = [](int32_t value, bool back, bool mix) {
        return [=](Context& c, std::vector<FaceProps>& f) {
            c.threshold.backLight.enable = back;
            c.threshold.mixColor.enable = mix;
            f[0].lightingType = value;
        };
    };
    auto intensity = [](int32_t value, bool enable) {
        return [=](Context& c, std::vector<FaceProps>& f) {
            c.threshold.strongIntensity.enable = enable;
            f[0].lightingIntensity = value;
        };
    };
    auto position = [](int32_t value) {
        return [=](Context& c, std::vector<FaceProps>& f) {
            c.threshold.topLight.enable = true;
            c.threshold.gini1 = {true, -1.0f, 0};
            f[0].lightingPosition = value;
        };
    };
    runNight({
        {"type 1, back light on", type(1, true, false), kN4},
        {"type 2, back light on", type(2, true, false), kN8},
        {"type 3, back light on", type(3, true, false), kN8},
        {"type -1, back light on", type(-1, true, false), kN8},
        {"type 1, back light off", type(1, false, false), kN8},
        {"type 2, mix colour on", type(2, false, true), kN4},
        {"type 1, mix colour on", type(1, false, true), kN8},
        {"type 3, mix colour on", type(3, false, true), kN8},
        {"type 2, mix colour off", type(2, false, false), kN8},
        {"intensity 0", intensity(0, true), kN8},
        {"intensity 1", intensity(1, true), kN6},
        {"intensity 2", intensity(2, true), kN6},
        {"intensity -1", intensity(-1, true), kN8},
        {"intensity 2, strong intensity off", intensity(2, false), kN8},
        {"position 1", position(1), kN8},
        {"position 2", position(2), kN6},
        {"position 3", position(3), kN8},
        {"second face top-lit",
         [&](Context& c, std::vector<FaceProps>& f) {
             position(0)(c, f);
             f.push_back(nightFace());
             f[1].lightingPosition = 2;
         },
         kN6},
    });
}

// Each row's condition on its own; a case holding two of them must be decided by the earlier row.
const Setup kNightHolds[kNightRows] = {
    [](Context&, std::vector<FaceProps>& f) { f.clear(); },
    [](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceNight = {true, 255.0f, 0}; },
    [](Context& c, std::vector<FaceProps>&) { c.threshold.gini0 = {true, -1.0f, 0}; },
    [](Context& c, std::vector<FaceProps>& f) { c.threshold.backLight.enable = true, f[0].lightingType = 1; },
    [](Context& c, std::vector<FaceProps>&) { c.threshold.faceSizeMin = {true, 200, 0}, c.scene.isIndoors = 1; },
    [](Context& c, std::vector<FaceProps>&) { c.threshold.faceSizeMin = {true, 200, 0}; },
    [](Context& c, std::vector<FaceProps>& f) {
        c.threshold.strongIntensity.enable = true, f[0].lightingIntensity = 2;
    },
    [](Context& c, std::vector<FaceProps>&) { c.scene.isInMarket = 2; },
    [](Context&, std::vector<FaceProps>&) {},
};

TEST(NightDecisions, EarlierRowWins) {
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> pairs;
    // Each row alone (j == i), then with every later row but the default, which always holds.
    for (int i = 0; i < kNightRows; ++i)
        for (int j = i; j < kNightRows; ++j) {
            if (j == kN8 && i != kN8) continue;
            pairs.push_back({i, j});
            names.push_back(std::string("rows ") + kNight[i].row + " and " + kNight[j].row);
        }
    std::vector<NightCase> cases;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const int i = pairs[k].first, j = pairs[k].second;
        // The later row first: clearing the faces (row 1) must come after any face edit.
        cases.push_back({names[k].c_str(),
                         [i, j](Context& c, std::vector<FaceProps>& f) { kNightHolds[j](c, f), kNightHolds[i](c, f); },
                         static_cast<NightRow>(i)});
    }
    runNight(cases);
}

// The night luminance and the Gini read the small photo; the face size is clamped to it.
TEST(NightDecisions, MeasuresReadTheSmallPhoto) {
    runNight({
        // The night face is bright on small and dim on full.
        {"luminance", [](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceNight = {true, 100.0f, 0}; },
         kN8},
        // Striped on small, even on full.
        {"gini", [](Context& c, std::vector<FaceProps>&) { c.threshold.gini0 = {true, 0.05f, 0}; }, kN3},
        {"edge face's doubled region clamped to small",
         [](Context& c, std::vector<FaceProps>& f) {
             c.threshold.gini0 = {true, 0.05f, 0}, f = {nightFace(kEdgeFace)};
         },
         kN8},
        {"corner face clamped to 16",
         [](Context& c, std::vector<FaceProps>& f) {
             c.threshold.faceSizeMin = {true, 16, 0}, f = {nightFace(kCornerFace)};
         },
         kN8},
        {"corner face clamped below 17",
         [](Context& c, std::vector<FaceProps>& f) {
             c.threshold.faceSizeMin = {true, 17, 0}, f = {nightFace(kCornerFace)};
         },
         kN5b},
    });
}

// ---- day --------------------------------------------------------------------------------------

enum DayRow { kD0, kD1, kD2, kD3, kD4, kD5, kD6, kD7, kD8, kD9, kD10, kDayRows };

const Outcome kDay[kDayRows] = {
    {"no face", "PieLight::makePipeline=> facenum(0) is invalid, strategy: None\n", BLumetraModeUnknown, "", "", false,
     0},
    {"1", "PieLight::makePipeline=> enforce mode: back light\n", BLumetraModeBackLighting, "back", "", false, 0},
    {"2", "PieLight::makePipeline=> enforce mode: soft light\n", BLumetraModeSoftLighting, "soft", "soft", false, 0},
    {"3", "PieLight::makePipeline=> face luminance < threshold(", BLumetraModeUnknown, "", "", false, 0},
    {"4", "PieLight::makePipeline=> iqa < threshold(", BLumetraModeUnknown, "", "", false, 0},
    {"5", "PieLight::makePipeline=> Ostrel Natural style, and it is backlighting, and face is not clear enough",
     BLumetraModeBackLighting, "back", "", true, 2.5f},
    {"6", "PieLight::makePipeline=> Ostrel Natural style, but it is not backlighting, strategy: None\n",
     BLumetraModeUnknown, "", "", false, 0},
    {"7", "PieLight::makePipeline=> it is backlighting, and all face are clear enough, strategy: RefineToneBack\n",
     BLumetraModeBackLighting, "back", "", true, 0.125f},
    {"8", "PieLight::makePipeline=> it is backlighting, and any face is not clear enough, strategy: RefineToneBack\n",
     BLumetraModeBackLighting, "back", "", true, 0.75f},
    {"9", "PieLight::makePipeline=> top or side lighting, and middle or strong intensity, and is hard lighting",
     BLumetraModeSoftLighting, "soft", "soft", false, 0},
    {"10", "PieLight::makePipeline=> all conditions not met, strategy: None\n", BLumetraModeUnknown, "", "", false, 0},
};

FaceProps dayFace(int32_t position = 0, int32_t intensity = 0, bool hard = false) {
    FaceProps p;
    p.rect = kDayFace;
    p.lightingPosition = position;
    p.lightingIntensity = intensity;
    p.isHardLighting = hard;
    p.isClearEnough = true;
    p.iqa = 1.0f;
    return p;
}

struct DayCase {
    const char* name;
    Setup setup;
    DayRow row;
    const char* enforce = "";
};

class DayDecisions : public ::testing::Test {
protected:
    void TearDown() override { __system_property_set(kEnforce, ""); }

    static void run(const std::vector<DayCase>& cases) {
        for (const DayCase& c : cases) {
            SCOPED_TRACE(c.name);
            Photo photo;
            std::vector<FaceProps> props = {dayFace()};
            c.setup(photo.context, props);
            __system_property_set(kEnforce, c.enforce);
            expectRow<PieLight>(photo.context, props, kDay[c.row]);
        }
    }
};

void nothing(Context&, std::vector<FaceProps>&) {}

TEST_F(DayDecisions, EnforcedModes) {
    // Thresholds that would refuse the face: the enforced modes bypass them.
    auto refuse = [](Context& c, std::vector<FaceProps>&) { c.threshold.iqa = {true, 5.0f, 0}; };
    run({
        {"enforce 0", refuse, kD4, "0"},
        {"enforce 1", refuse, kD1, "1"},
        {"enforce 2", refuse, kD2, "2"},
        {"enforce 3", refuse, kD4, "3"},
        {"enforce -1", refuse, kD4, "-1"},
        {"enforce 11", refuse, kD4, "11"},
    });
}

TEST_F(DayDecisions, ThresholdsAtTheirEdges) {
    // The day face's median is 200 on the full photo.
    auto luminance = [](float min) {
        return [min](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceLight = {true, min, 0}; };
    };
    auto iqa = [](float min, float first, float second = 1.0f) {
        return [=](Context& c, std::vector<FaceProps>& f) {
            c.threshold.iqa = {true, min, 0};
            f = {dayFace(), dayFace()};
            f[0].iqa = first;
            f[1].iqa = second;
        };
    };
    run({
        {"luminance min 199", luminance(199.0f), kD10},
        {"luminance min just below 200", luminance(below(200.0f)), kD10},
        {"luminance min 200", luminance(200.0f), kD10},
        {"luminance min just above 200", luminance(above(200.0f)), kD3},
        {"luminance min 201", luminance(201.0f), kD3},
        {"luminance off", [](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceLight = {false, 255, 0}; },
         kD10},
        {"iqa at min", iqa(0.5f, 0.5f), kD10},
        {"iqa one step below min", iqa(above(0.5f), 0.5f), kD4},
        {"iqa one step above min", iqa(below(0.5f), 0.5f), kD10},
        {"lowest iqa of the faces decides", iqa(0.5f, 0.7f, 0.4f), kD4},
        {"lowest iqa of the faces at min", iqa(0.5f, 0.7f, 0.5f), kD10},
        {"iqa off", [](Context& c, std::vector<FaceProps>& f) { c.threshold.iqa = {false, 0.5f, 0}, f[0].iqa = 0.1f; },
         kD10},
        {"influx on the second face",
         [&](Context& c, std::vector<FaceProps>& f) { iqa(0.5f, 0.9f)(c, f), f[1].isInfluxLight = true; }, kD4},
        {"influx with iqa off",
         [](Context& c, std::vector<FaceProps>& f) { c.threshold.iqa = {false, 0.5f, 0}, f[0].isInfluxLight = true; },
         kD10},
    });
}

TEST_F(DayDecisions, LightingClassesAndStyle) {
    auto faces = [](std::vector<FaceProps> given) {
        return [given](Context&, std::vector<FaceProps>& f) { f = given; };
    };
    auto style = [](int32_t value) {
        return [value](Context& c, std::vector<FaceProps>& f) {
            c.styleTone = value;
            f[0].lightingPosition = 1;
            f[0].isClearEnough = false;
        };
    };
    FaceProps hazy = dayFace();
    hazy.isClearEnough = false;
    run({
        {"style 1, back-lit hazy", style(1), kD5},
        {"style 2, back-lit hazy", style(2), kD8},
        {"style -1, back-lit hazy", style(-1), kD8},
        {"style 0, back-lit hazy", style(0), kD8},
        {"position 1 clear", faces({dayFace(1)}), kD7},
        {"position 1 and a hazy face", faces({dayFace(1), hazy}), kD8},
        {"position 0, 2 and 3 are not back light", faces({dayFace(0), dayFace(2), dayFace(3)}), kD10},
        {"position 2 middle hard", faces({dayFace(2, 1, true)}), kD9},
        {"position 3 strong hard", faces({dayFace(3, 2, true)}), kD9},
        {"position 4 strong hard", faces({dayFace(4, 2, true)}), kD10},
        {"position 1 strong hard, clear", faces({dayFace(1, 2, true)}), kD7},
        {"position 0 strong hard", faces({dayFace(0, 2, true)}), kD10},
        {"intensity 0", faces({dayFace(2, 0, true)}), kD10},
        {"intensity 3", faces({dayFace(2, 3, true)}), kD10},
        {"intensity -1", faces({dayFace(2, -1, true)}), kD10},
        {"not hard", faces({dayFace(2, 2, false)}), kD10},
        {"the three tests hold on three faces", faces({dayFace(3, 0), dayFace(0, 1), dayFace(0, 0, true)}), kD9},
    });
}

// More than three faces: the soft refinement without the face tone, forced or chosen.
TEST_F(DayDecisions, FaceToneUpToThreeFaces) {
    const Outcome softOnly = {"9 without face tone", kDay[kD9].log, BLumetraModeSoftLighting, "soft", "", false, 0};
    const Outcome forcedSoftOnly = {"2 without face tone", kDay[kD2].log, BLumetraModeSoftLighting, "soft", "", false,
                                    0};
    for (size_t count : {size_t(1), size_t(3), size_t(4), size_t(5)}) {
        SCOPED_TRACE(count);
        Photo photo;
        const std::vector<FaceProps> soft(count, dayFace(2, 2, true));
        const bool withFaceTone = count <= 3;
        expectRow<PieLight>(photo.context, soft, withFaceTone ? kDay[kD9] : softOnly);
        __system_property_set(kEnforce, "2");
        expectRow<PieLight>(photo.context, std::vector<FaceProps>(count, dayFace()),
                            withFaceTone ? kDay[kD2] : forcedSoftOnly);
        __system_property_set(kEnforce, "");
    }
}

// The query value: 1 when every face is clear enough, 0 otherwise, -1 without faces; written
// before the enforced modes and the thresholds.
TEST_F(DayDecisions, QueryValue) {
    FaceProps hazy = dayFace();
    hazy.isClearEnough = false;
    struct Case {
        const char* name;
        std::vector<FaceProps> faces;
        const char* enforce;
        DayRow row;
        int32_t query;
    } cases[] = {
        {"none", {}, "", kD0, -1},
        {"one clear", {dayFace()}, "", kD10, 1},
        {"clear and hazy", {dayFace(), hazy}, "", kD10, 0},
        {"hazy, enforced", {hazy}, "1", kD1, 0},
        {"clear, enforced", {dayFace()}, "2", kD2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Photo photo;
        __system_property_set(kEnforce, c.enforce);
        EXPECT_EQ(expectRow<PieLight>(photo.context, c.faces, kDay[c.row]), c.query);
    }
}

// Each row's condition on its own; two that hold together must be decided by the earlier row.
const Setup kDayHolds[kDayRows] = {
    [](Context&, std::vector<FaceProps>& f) { f.clear(); },
    nothing,  // enforce "1"
    nothing,  // enforce "2"
    [](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceLight = {true, 255.0f, 0}; },
    [](Context& c, std::vector<FaceProps>& f) { c.threshold.iqa = {true, 0.5f, 0}, f[0].iqa = 0.4f; },
    [](Context& c, std::vector<FaceProps>& f) {
        c.styleTone = 1, f[0].lightingPosition = 1, f[0].isClearEnough = false;
    },
    [](Context& c, std::vector<FaceProps>&) { c.styleTone = 1; },
    [](Context&, std::vector<FaceProps>& f) { f[0].lightingPosition = 1; },
    [](Context&, std::vector<FaceProps>& f) { f[0].lightingPosition = 1, f[0].isClearEnough = false; },
    [](Context&, std::vector<FaceProps>& f) { f.push_back(dayFace(2, 2, true)); },
    nothing,
};

const char* dayEnforce(int row) { return row == kD1 ? "1" : row == kD2 ? "2" : ""; }

TEST_F(DayDecisions, EarlierRowWins) {
    // Pairs that cannot hold together: the two enforced values; row 7 asks every face to be
    // clear and row 8 some face not; rows 6 and 8 together make row 5.
    auto exclusive = [](int i, int j) {
        return (i == kD1 && j == kD2) || (i == kD7 && j == kD8) || (i == kD6 && j == kD8);
    };
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < kDayRows; ++i)
        for (int j = i; j < kDayRows; ++j) {
            if (exclusive(i, j) || (j == kD10 && i != kD10)) continue;
            pairs.push_back({i, j});
            names.push_back(std::string("rows ") + kDay[i].row + " and " + kDay[j].row);
        }
    std::vector<DayCase> cases;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const int i = pairs[k].first, j = pairs[k].second;
        const char* enforce = i == kD1 || i == kD2 ? dayEnforce(i) : dayEnforce(j);
        cases.push_back({names[k].c_str(),
                         [i, j](Context& c, std::vector<FaceProps>& f) { kDayHolds[j](c, f), kDayHolds[i](c, f); },
                         static_cast<DayRow>(i), enforce});
    }
    run(cases);
}

// The day luminance reads the full photo (the day face is bright there and dim on small).
TEST_F(DayDecisions, LuminanceReadsTheFullPhoto) {
    run({
        {"bright on full", [](Context& c, std::vector<FaceProps>&) { c.threshold.luminanceLight = {true, 100.0f, 0}; },
         kD10},
        {"dim on full",
         [](Context& c, std::vector<FaceProps>& f) {
             c.threshold.luminanceLight = {true, 100.0f, 0};
             f[0].rect = kNightFace;
         },
         kD3},
    });
}

}  // namespace
