#include "utils/cv_kernel_source.h"

// Every image arrives as (plane 0, width, height, row stride in bytes); pixel (x, y) of a
// three-channel image starts at element y * (stride / element size) + 3 * x, a mask pixel at byte
// y * stride + x. Work-item (x, y) writes output pixel (x, y) only; items past the image return.
//
// Written for the strictest compilers the engine meets: built with -cl-std=CL2.0, some runtimes
// reject every built-in that takes a pointer (vload3/vstore3 and kin), so the three channels of a
// pixel are read and written as scalars; every pointer parameter carries __global; no half
// arithmetic and no printf. Helpers are inlined, so a CPU runtime's work-item loops hold no calls.
const std::string kernelSource = R"CLC(
#define GROUP_16X16 __attribute__((reqd_work_group_size(16, 16, 1)))
#define INLINE inline __attribute__((always_inline))

INLINE int pixelU16(int x, int y, int stride) { return y * (stride / 2) + 3 * x; }
INLINE int pixelF32(int x, int y, int stride) { return y * (stride / 4) + 3 * x; }

INLINE float3 loadU16(__global const ushort* p, int i) {
    return (float3)((float)p[i], (float)p[i + 1], (float)p[i + 2]);
}
INLINE float3 loadF32(__global const float* p, int i) { return (float3)(p[i], p[i + 1], p[i + 2]); }
INLINE void storeU16(__global ushort* p, int i, ushort3 v) {
    p[i] = v.x;
    p[i + 1] = v.y;
    p[i + 2] = v.z;
}
INLINE void storeF32(__global float* p, int i, float3 v) {
    p[i] = v.x;
    p[i + 1] = v.y;
    p[i + 2] = v.z;
}
// a / b rounded to nearest. Relaxed math lets a compiler divide by an approximate reciprocal (on
// a CPU runtime 8 / 4 gives 1.9999999); one correction by the exact residual restores the quotient.
INLINE float divideNearest(float a, float b) {
    const float q = a / b;
    return fma(fma(-q, b, a), 1.0f / b, q);
}
// Nearest integer, ties to even, saturated to 16 bits.
INLINE ushort3 roundU16(float3 v) { return convert_ushort3_sat_rte(v); }
// A NaN channel as 0 (a network output can be NaN), tested on the bits: the build allows
// finite-only math, under which a compiler may fold isnan away and send a NaN through fmin, fmax
// or a conversion anywhere.
INLINE float3 nanToZero(float3 v) { return select(v, (float3)(0.0f), (as_int3(v) & 0x7fffffff) > 0x7f800000); }

__kernel GROUP_16X16 void resizeAreaRGBU16(__global const ushort* src, int srcW, int srcH, int srcStride,
                                           __global ushort* dst, int dstW, int dstH, int dstStride,
                                           int valMax) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    // Exact where the sizes allow it (halving gives boxes of 2 x 2 and a quarter), so a mean that
    // lies halfway between two integers is a true tie.
    const float scaleX = divideNearest((float)srcW, (float)dstW), scaleY = divideNearest((float)srcH, (float)dstH);
    const float invArea = divideNearest(1.0f, scaleX * scaleY);
    const float x0 = (float)gx * scaleX, y0 = (float)gy * scaleY;
    const float x1 = fmin(x0 + scaleX, (float)srcW), y1 = fmin(y0 + scaleY, (float)srcH);
    // The loop ends are clipped again: rounding must never step past the plane.
    const int xs = max((int)floor(x0), 0), xe = min((int)ceil(x1), srcW);
    const int ys = max((int)floor(y0), 0), ye = min((int)ceil(y1), srcH);
    float3 sum = (float3)(0.0f);
    for (int y = ys; y < ye; ++y) {
        const float wy = fmin(y1, (float)(y + 1)) - fmax(y0, (float)y);
        for (int x = xs; x < xe; ++x) {
            const float wx = fmin(x1, (float)(x + 1)) - fmax(x0, (float)x);
            sum += loadU16(src, pixelU16(x, y, srcStride)) * (wy * wx);
        }
    }
    const float3 value = clamp(sum * invArea, 0.0f, (float)max(valMax, 0));
    storeU16(dst, pixelU16(gx, gy, dstStride), roundU16(value));
}

// The bilinear sample at (xs, ys) (pixel centres at half-integers), stored at dst[o] to
// dst[o + 2]: weights are taken before the taps are clamped to the edge, so at a border both taps
// may be the same pixel; each channel is clamped to [0, 65535], then + 0.5 and truncated (half up).
INLINE void sampleLinearClampToEdgeRGBU16(__global const ushort* src, int w, int h, int stride, float xs, float ys,
                                          __global ushort* dst, int o) {
    const float bx = floor(xs + 0.5f), by = floor(ys + 0.5f);
    const float fx = xs - (bx - 0.5f), fy = ys - (by - 0.5f);
    const int x1 = clamp((int)bx, 0, w - 1), x0 = clamp((int)bx - 1, 0, w - 1);
    const int y1 = clamp((int)by, 0, h - 1), y0 = clamp((int)by - 1, 0, h - 1);
    const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    const int i00 = pixelU16(x0, y0, stride), i10 = pixelU16(x1, y0, stride);
    const int i01 = pixelU16(x0, y1, stride), i11 = pixelU16(x1, y1, stride);
    for (int c = 0; c < 3; ++c) {
        const float v = (float)src[i00 + c] * w00 + (float)src[i10 + c] * w10 + (float)src[i01 + c] * w01 +
                        (float)src[i11 + c] * w11;
        dst[o + c] = (ushort)(clamp(v, 0.0f, 65535.0f) + 0.5f);
    }
}

__kernel GROUP_16X16 void resizeBilinearRGBU16(__global const ushort* src, int srcW, int srcH, int srcStride,
                                               __global ushort* dst, int dstW, int dstH, int dstStride) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const float scaleX = (float)srcW / (float)dstW, scaleY = (float)srcH / (float)dstH;
    sampleLinearClampToEdgeRGBU16(src, srcW, srcH, srcStride, ((float)gx + 0.5f) * scaleX, ((float)gy + 0.5f) * scaleY,
                                  dst, pixelU16(gx, gy, dstStride));
}

// Lanczos window, a = 3.
INLINE float weightLanczos(float t) {
    if (t == 0.0f) return 1.0f;
    if (t <= -3.0f || t >= 3.0f) return 0.0f;
    const float pt = M_PI_F * t;
    return 3.0f * native_sin(pt) * native_sin(pt / 3.0f) / (pt * pt);
}

__kernel GROUP_16X16 void resizeLanczosRGBU16(__global const ushort* src, int srcW, int srcH, int srcStride,
                                              __global ushort* dst, int dstW, int dstH, int dstStride,
                                              int valMax) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const float scaleX = (float)srcW / (float)dstW, scaleY = (float)srcH / (float)dstH;
    const float xs = ((float)gx + 0.5f) * scaleX - 0.5f, ys = ((float)gy + 0.5f) * scaleY - 0.5f;
    const int ix = (int)floor(xs), iy = (int)floor(ys);
    // The six column weights serve every row of the window.
    float wx[6];
    for (int k = 0; k < 6; ++k) wx[k] = weightLanczos(xs - (float)(ix - 2 + k));
    float3 sum = (float3)(0.0f);
    float total = 0.0f;
    for (int j = iy - 2; j <= iy + 3; ++j) {
        if (j < 0 || j >= srcH) continue;
        const float wy = weightLanczos(ys - (float)j);
        for (int k = 0; k < 6; ++k) {
            const int i = ix - 2 + k;
            if (i < 0 || i >= srcW) continue;
            const float w = wx[k] * wy;
            sum += loadU16(src, pixelU16(i, j, srcStride)) * w;
            total += w;
        }
    }
    const float3 value = clamp(sum / (total + 0.000001f), 0.0f, (float)max(valMax, 0));
    storeU16(dst, pixelU16(gx, gy, dstStride), roundU16(value));
}

__kernel GROUP_16X16 void normalizeRGBU16(__global const ushort* src, int srcW, int srcH, int srcStride,
                                          __global float* dst, int dstW, int dstH, int dstStride, int valMax) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const float r = 1.0f / (float)valMax;
    storeF32(dst, pixelF32(gx, gy, dstStride), loadU16(src, pixelU16(gx, gy, srcStride)) * r);
}

__kernel GROUP_16X16 void diffRGBF32(__global const float* src, int srcW, int srcH, int srcStride,
                                     __global const float* ref, int refW, int refH, int refStride,
                                     __global float* dst, int dstW, int dstH, int dstStride, float bias) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    // A NaN counts as 0, as clamp = fmin(fmax(v, 0), 1) gives it where NaNs are kept.
    const float3 s = clamp(nanToZero(loadF32(src, pixelF32(gx, gy, srcStride))), 0.0f, 1.0f);
    const float3 r = clamp(nanToZero(loadF32(ref, pixelF32(gx, gy, refStride))), 0.0f, 1.0f);
    storeF32(dst, pixelF32(gx, gy, dstStride), s - r + bias);
}

__kernel GROUP_16X16 void quantRGBF32ToRGBU16(__global const float* src, int srcW, int srcH, int srcStride,
                                              __global ushort* dst, int dstW, int dstH, int dstStride, int maxValue,
                                              float bias) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const float3 q = (loadF32(src, pixelF32(gx, gy, srcStride)) - bias) * (float)maxValue;
    // Rounded first, then at most max: a NaN rounds to 0, where capping it first with fmin gives max.
    const ushort cap = convert_ushort_sat(maxValue);
    storeU16(dst, pixelU16(gx, gy, dstStride), min(roundU16(nanToZero(q)), (ushort3)(cap)));
}

__kernel GROUP_16X16 void offsetRGBU14ToU16(__global const ushort* src, int srcW, int srcH, int srcStride,
                                            __global const ushort* ref, int refW, int refH, int refStride,
                                            __global ushort* dst, int dstW, int dstH, int dstStride, int maxValue) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const int is = pixelU16(gx, gy, srcStride), ir = pixelU16(gx, gy, refStride);
    const int3 s = (int3)(src[is], src[is + 1], src[is + 2]);
    const int3 r = (int3)(ref[ir], ref[ir + 1], ref[ir + 2]);
    const int3 value = clamp(s - (r - maxValue / 2), 0, max(maxValue, 0));
    storeU16(dst, pixelU16(gx, gy, dstStride), convert_ushort3_sat(value));
}

__kernel GROUP_16X16 void mapRGBU14ToU16(__global const ushort* src, int srcW, int srcH, int srcStride,
                                         __global ushort* dst, int dstW, int dstH, int dstStride) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const float3 v = loadU16(src, pixelU16(gx, gy, srcStride));
    storeU16(dst, pixelU16(gx, gy, dstStride), roundU16(v / 16383.0f * 65535.0f));
}

// One window centred on the output pixel, per channel: q = a * Ic + b with a = cov(I, p) /
// (var(I) + epsilon), b = mean(p) - a * mean(I); coordinates clamped to the edge. The sums run over
// differences from the centre pixel (Ic, pc): the same moments, without the cancellation of
// large means in float, and exact where the window is constant.
__kernel GROUP_16X16 void filterGuideRGBU16(__global const ushort* ref, int refW, int refH, int refStride,
                                            __global const ushort* src, int srcW, int srcH, int srcStride,
                                            __global ushort* dst, int dstW, int dstH, int dstStride,
                                            int radius, float scale, float epsilon) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const float norm = 1.0f / 65535.0f;
    const float3 Ic = loadU16(ref, pixelU16(gx, gy, refStride)) * norm;
    const float3 pc = loadU16(src, pixelU16(gx, gy, srcStride)) * norm;
    float3 sumI = (float3)(0.0f), sumP = (float3)(0.0f), sumII = (float3)(0.0f), sumIP = (float3)(0.0f);
    for (int dy = -radius; dy <= radius; ++dy) {
        const int y = clamp(gy + dy, 0, dstH - 1);
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = clamp(gx + dx, 0, dstW - 1);
            const float3 I = loadU16(ref, pixelU16(x, y, refStride)) * norm - Ic;
            const float3 p = loadU16(src, pixelU16(x, y, srcStride)) * norm - pc;
            sumI += I;
            sumP += p;
            sumII += I * I;
            sumIP += I * p;
        }
    }
    const float side = (float)(2 * radius + 1);
    const float invCount = 1.0f / (side * side);
    const float3 meanI = sumI * invCount, meanP = sumP * invCount;
    const float3 covIP = sumIP * invCount - meanI * meanP;
    const float3 varI = sumII * invCount - meanI * meanI;
    const float3 a = covIP / (varI + epsilon);
    // a * Ic + b with both means taken back to the centre: pc + meanP - a * meanI.
    const float3 q = pc + (meanP - a * meanI);
    storeU16(dst, pixelU16(gx, gy, dstStride), roundU16(q * 65535.0f * scale));
}

// The range is img's: item (x, y) merges img pixel (x, y) into pad pixel (left + x, top + y).
__kernel GROUP_16X16 void mergeNetOutRectedSoftMode(__global const ushort* img, int imgW, int imgH, int imgStride,
                                                    int rectL, int rectT,
                                                    __global const uchar* msk, int mskW, int mskH, int mskStride,
                                                    __global float* pad, int padW, int padH, int padStride,
                                                    float weighting, int maxValue) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= imgW || gy >= imgH) return;
    const int px = rectL + gx, py = rectT + gy;
    const float weight = (float)msk[py * mskStride + px] / 255.0f * weighting;
    const float normal = 1.0f / (float)maxValue;
    const int ip = pixelF32(px, py, padStride);
    const float3 value = loadU16(img, pixelU16(gx, gy, imgStride)) * normal * weight + loadF32(pad, ip) * (1.0f - weight);
    storeF32(pad, ip, value);
}

// 255 takes ref (16-bit) fully, 0 keeps src (14-bit); ref is brought to 14 bits on the way.
__kernel GROUP_16X16 void blendAndMapToU14ByMask(__global const ushort* src, int srcW, int srcH, int srcStride,
                                                 __global const ushort* ref, int refW, int refH, int refStride,
                                                 __global const uchar* msk, int mskW, int mskH, int mskStride,
                                                 __global ushort* dst, int dstW, int dstH, int dstStride) {
    const int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= dstW || gy >= dstH) return;
    const float w = (float)(255 - (int)msk[gy * mskStride + gx]) / 255.0f;
    const float3 s = loadU16(src, pixelU16(gx, gy, srcStride));
    const float3 r = loadU16(ref, pixelU16(gx, gy, refStride));
    const float3 value = s * w + r / 65535.0f * 16383.0f * (1.0f - w);
    storeU16(dst, pixelU16(gx, gy, dstStride), roundU16(clamp(value, 0.0f, 16383.0f)));
}
)CLC";
