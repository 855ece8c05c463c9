// Pieces shared by the host functions of the GPU image kernels and their CPU twins: the checks
// every image argument passes besides its operation's own, and the launch of one kernel over an
// image's range.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "gpu_helper/cl_wrapper.h"
#include "quiver/cv/ximage.h"

// The CPU twins' row loops carry an x86-64-v3 clone (AVX2 with FMA) picked at load time: the
// explicit fma is exact in every clone, an instruction there instead of a library call.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define LUMETRA_KERNEL_ROW __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define LUMETRA_KERNEL_ROW
#endif

namespace cv {

// Bytes of one channel sample of the formats the kernels take (0 for any other format).
inline int32_t elementBytesOf(int32_t format) {
    switch (format) {
        case WEJ_RGB_U16:
        case kBIFormatR16G16B16: return 2;
        case WEJ_Rf32Gf32Bf32:
        case kBIFormatRF32GF32BF32:
        case WEJ_GRAY_FLOAT: return 4;
        case WEJ_GRAY: return 1;
        default: return 0;
    }
}

// Plane 0 holds every pixel (stride of at least a row) and its rows start on whole elements, so
// element addressing (kernels and CPU loops alike) stays inside the plane.
inline bool hasKernelPlane(const XImage& image) {
    const int32_t element = elementBytesOf(image.format);
    return cv::hasPlaneGeometry(image) && element > 0 && image.stride[0] % element == 0 &&
           reinterpret_cast<uintptr_t>(image.data[0]) % static_cast<uintptr_t>(element) == 0;
}

// Row y of plane 0 as elements of T.
template <typename T>
inline T* rowOf(const XImage& image, int y) {
    return reinterpret_cast<T*>(image.data[0] + static_cast<ptrdiff_t>(y) * image.stride[0]);
}

// v capped to hi, at least 0 (a NaN gives 0), then truncated toward zero.
inline uint16_t truncToU16(float v, float hi) { return static_cast<uint16_t>(std::max(0.0f, std::min(v, hi))); }

// The bytes plane 0 covers, from its first pixel to the end of its last row's pixels.
inline bool planesOverlap(const XImage& a, const XImage& b) {
    auto end = [](const XImage& image) {
        return image.data[0] + static_cast<ptrdiff_t>(image.stride[0]) * (image.height - 1) +
               static_cast<ptrdiff_t>(image.width) * bytesPerPixelOf(image.format);
    };
    return a.data[0] < end(b) && b.data[0] < end(a);
}

namespace kernel_args {
// An image is four kernel arguments: its plane 0 buffer, width, height and stride in bytes.
inline std::tuple<cl::Buffer, int32_t, int32_t, int32_t> flatten(const XImage& image) {
    return std::tuple<cl::Buffer, int32_t, int32_t, int32_t>(image.toGPU(), image.width, image.height,
                                                             image.stride[0]);
}
inline std::tuple<int32_t> flatten(int32_t value) { return std::tuple<int32_t>(value); }
inline std::tuple<float> flatten(float value) { return std::tuple<float>(value); }
}  // namespace kernel_args

// Enqueues `name` over range's width x height in 16 x 16 groups with the arguments in order:
// images (imported here, in argument order, and held until the launch returns), int32 and float.
// An image the GPU could not take gives an empty buffer, which the launch refuses with nothing
// enqueued. Returns the launch's code.
template <typename... Args>
int launchKernel(const std::string& name, const XImage& range, const Args&... args) {
    gpu::CLWrapper& runtime = gpu::CLWrapper::get();
    // Braced initialisation runs left to right: the images are imported in argument order.
    std::tuple<decltype(kernel_args::flatten(args))...> parts{kernel_args::flatten(args)...};
    auto flat = std::apply([](auto&... part) { return std::tuple_cat(part...); }, parts);
    // Ranges and launch in one step: another handle may be launching on the shared runtime.
    const cl::NDRange global(static_cast<size_t>(range.width), static_cast<size_t>(range.height));
    return std::apply(
        [&](const auto&... arg) {
            return runtime.runWithNDRange(global, cl::NDRange(16, 16), cl::NDRange(0, 0), name, nullptr, arg...);
        },
        flat);
}

}  // namespace cv
