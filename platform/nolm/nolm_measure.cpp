// The stand-in's lighting measures on the luma of one face.
//
// Back light: the face is much darker than a ring around it. Top and side light: the luma
// falls across the face from one half to the other, in the face's own upright frame (its roll
// turns the halves). Intensity: how strong that fall (or, for back light, the contrast with the
// ring) is. Image quality: the variance of a Laplacian of the face's luma, resampled to a fixed
// working size. Hard light: a share of clipped highlights on the face. Influx: a share of very
// bright pixels beside the face.
#include <algorithm>
#include <cmath>
#include <vector>

#include "nolm_internal.h"

namespace nolmhost {
namespace {

struct Region {
    int64_t sum = 0;
    int64_t count = 0;
    int64_t atOrAbove[2] = {0, 0};  // pixels at or above each of two levels
};

int32_t widthOf(const NolmRect& r) { return r.right - r.left + 1; }
int32_t heightOf(const NolmRect& r) { return r.bottom - r.top + 1; }

Region measureRegion(const LumaPlane& luma, const NolmRect& r, int32_t level0, int32_t level1) {
    Region region;
    for (int32_t y = r.top; y <= r.bottom; ++y) {
        const uint8_t* row = luma.data + static_cast<int64_t>(y) * luma.stride;
        int64_t rowSum = 0, above0 = 0, above1 = 0;
        for (int32_t x = r.left; x <= r.right; ++x) {
            rowSum += row[x];
            above0 += row[x] >= level0;
            above1 += row[x] >= level1;
        }
        region.sum += rowSum;
        region.atOrAbove[0] += above0;
        region.atOrAbove[1] += above1;
    }
    region.count = static_cast<int64_t>(widthOf(r)) * heightOf(r);
    return region;
}

float meanOf(const LumaPlane& luma, const NolmRect& r) {
    Region region = measureRegion(luma, r, 256, 256);
    return static_cast<float>(static_cast<double>(region.sum) / static_cast<double>(region.count));
}

// Area-averaging weights from `source` pixels onto `size`: each output pixel takes the mean of
// the source span it covers, partly covered pixels weighted by their share.
struct Tap {
    int32_t index;
    float weight;
};
std::vector<std::vector<Tap>> areaTaps(int32_t source, int32_t size) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(size));
    const double step = static_cast<double>(source) / size;
    for (int32_t i = 0; i < size; ++i) {
        const double begin = i * step, end = (i + 1) * step;
        for (int32_t s = static_cast<int32_t>(std::floor(begin)); s < end && s < source; ++s) {
            const double covered = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
            if (covered > 0.0) taps[i].push_back({s, static_cast<float>(covered / step)});
        }
    }
    return taps;
}

// The face's luma resampled by area averaging to size x size pixels (row-major).
std::vector<float> resampledFace(const LumaPlane& luma, const NolmRect& r, int32_t size) {
    const int32_t w = widthOf(r), h = heightOf(r);
    const std::vector<std::vector<Tap>> across = areaTaps(w, size), down = areaTaps(h, size);
    std::vector<float> rows(static_cast<size_t>(h) * size);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = luma.data + static_cast<int64_t>(r.top + y) * luma.stride + r.left;
        for (int32_t x = 0; x < size; ++x) {
            float v = 0.0f;
            for (const Tap& t : across[x]) v += t.weight * row[t.index];
            rows[static_cast<size_t>(y) * size + x] = v;
        }
    }
    std::vector<float> face(static_cast<size_t>(size) * size);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            float v = 0.0f;
            for (const Tap& t : down[y]) v += t.weight * rows[static_cast<size_t>(t.index) * size + x];
            face[static_cast<size_t>(y) * size + x] = v;
        }
    return face;
}

// Variance of the four-neighbour Laplacian over the inner pixels of the face resampled to the
// working size, so that a face is judged alike at any resolution of the photo.
float laplacianVariance(const LumaPlane& luma, const NolmRect& r, int32_t size) {
    const std::vector<float> face = resampledFace(luma, r, size);
    double sum = 0.0, sumSquares = 0.0;
    for (int32_t y = 1; y + 1 < size; ++y) {
        const float* row = face.data() + static_cast<size_t>(y) * size;
        for (int32_t x = 1; x + 1 < size; ++x) {
            const double l = 4.0 * row[x] - row[x - 1] - row[x + 1] - row[x - size] - row[x + size];
            sum += l;
            sumSquares += l * l;
        }
    }
    const double n = static_cast<double>(size - 2) * (size - 2);
    const double mean = sum / n;
    return static_cast<float>(std::max(0.0, sumSquares / n - mean * mean));
}

// The face scaled by `scale` about its centre, clamped into the plane.
NolmRect ringBounds(const NolmRect& face, float scale, const LumaPlane& luma) {
    const double w = widthOf(face) * static_cast<double>(scale);
    const double h = heightOf(face) * static_cast<double>(scale);
    const double cx = (face.left + face.right + 1) / 2.0;
    const double cy = (face.top + face.bottom + 1) / 2.0;
    NolmRect r;
    r.left = std::max(0, static_cast<int32_t>(std::floor(cx - w / 2)));
    r.top = std::max(0, static_cast<int32_t>(std::floor(cy - h / 2)));
    r.right = std::min(luma.width - 1, static_cast<int32_t>(std::ceil(cx + w / 2)) - 1);
    r.bottom = std::min(luma.height - 1, static_cast<int32_t>(std::ceil(cy + h / 2)) - 1);
    return r;
}

// Quarter turn of a roll in degrees (0 to 360): 0, 1, 2 or 3 clockwise quarters.
int quartersOf(int32_t roll) {
    if (roll <= 45 || roll >= 316) return 0;
    if (roll <= 135) return 1;
    if (roll <= 225) return 2;
    return 3;
}

struct Gradients {
    float vertical;  // upper half brighter: positive
    float side;
};

// The falls of luma between the face's halves, turned into the face's upright frame: a face
// rolled a quarter clockwise has its upper half on the image's right.
Gradients gradientsOf(const LumaPlane& luma, const NolmRect& f, int32_t roll) {
    const int32_t halfW = widthOf(f) / 2, halfH = heightOf(f) / 2;
    const float top = meanOf(luma, {f.left, f.top, f.right, f.top + halfH - 1});
    const float bottom = meanOf(luma, {f.left, f.bottom - halfH + 1, f.right, f.bottom});
    const float left = meanOf(luma, {f.left, f.top, f.left + halfW - 1, f.bottom});
    const float right = meanOf(luma, {f.right - halfW + 1, f.top, f.right, f.bottom});
    const float down = (top - bottom) / 255.0f;  // image frame
    const float across = (right - left) / 255.0f;
    switch (quartersOf(roll)) {
        case 1: return {across, -down};
        case 2: return {-down, -across};
        case 3: return {-across, down};
        default: return {down, across};
    }
}

}  // namespace

bool clampFace(const NolmRect& rect, const LumaPlane& luma, NolmRect& inside) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
    inside.left = std::max(rect.left, 0);
    inside.top = std::max(rect.top, 0);
    inside.right = std::min(rect.right, luma.width - 1);
    inside.bottom = std::min(rect.bottom, luma.height - 1);
    return inside.right > inside.left && inside.bottom > inside.top;
}

void measureFace(const LumaPlane& luma, const NolmRect& face, int32_t roll, const Rules& rules,
                 NolmFaceResult& result) {
    NolmFaceMeasures& m = result.measures;
    const Region inner = measureRegion(luma, face, rules.hardLevel, rules.influxLevel);
    const Region outer = measureRegion(luma, ringBounds(face, rules.ringScale, luma), rules.hardLevel,
                                       rules.influxLevel);
    const int64_t ringCount = outer.count - inner.count;
    m.faceMean = static_cast<float>(static_cast<double>(inner.sum) / inner.count);
    m.ringMean = ringCount > 0 ? static_cast<float>(static_cast<double>(outer.sum - inner.sum) / ringCount) : 0.0f;
    const Gradients g = gradientsOf(luma, face, roll);
    m.gradientVertical = g.vertical;
    m.gradientSide = g.side;
    m.laplacianVariance = laplacianVariance(luma, face, rules.sharpnessSize);
    m.clippedShare = static_cast<float>(static_cast<double>(inner.atOrAbove[0]) / inner.count);
    m.spotShare = ringCount > 0 ? static_cast<float>(static_cast<double>(outer.atOrAbove[1] - inner.atOrAbove[1]) /
                                                     ringCount)
                                : 0.0f;

    const bool backLight = ringCount > 0 && m.faceMean < rules.backRatio * m.ringMean;
    float strength = std::max(std::fabs(g.vertical), std::fabs(g.side));
    if (backLight) {
        result.position = NOLM_POSITION_BACK;
        strength = (m.ringMean - m.faceMean) / 255.0f;
    } else if (g.vertical >= rules.topGradient && g.vertical >= std::fabs(g.side)) {
        result.position = NOLM_POSITION_TOP;
    } else if (std::fabs(g.side) >= rules.sideGradient) {
        result.position = NOLM_POSITION_SIDE;
    } else {
        result.position = NOLM_POSITION_FRONT;
    }
    result.intensity = strength >= rules.strongStrength ? 2 : strength >= rules.middleStrength ? 1 : 0;
    result.iqa = std::min(1.0f, m.laplacianVariance / rules.sharpnessFull);
    result.notClear = result.iqa >= rules.clearQuality ? 0 : 1;
    result.hardLight = m.clippedShare >= rules.hardShare ? 1 : 0;
    result.influx = ringCount > 0 && m.spotShare >= rules.influxShare ? 1 : 0;
}

}  // namespace nolmhost
