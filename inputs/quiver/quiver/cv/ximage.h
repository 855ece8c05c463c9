// cv::XImage: the image passed between every part of the system.
//
// The 64-byte image header comes first (the address of an XImage is a valid header for the CPU
// image library), then the pool bookkeeping of each plane, the ownership flag and the OpenCL
// buffer that mirrors plane 0. Only an image that allocated its planes owns them; copies share
// the planes and never own; a move passes ownership and the mirror.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpu_helper/cl_symbols.h"
#include "quiver/cv/image_format.h"
#include "quiver/cv/image_header.h"

namespace cv {

class XImage : public XImageHeader {
public:
    XImage();
    // Allocates every plane of `format` from the pool (null: the default pool).
    XImage(void* allocator, uint32_t width, uint32_t height, int format);
    // Wraps caller memory; a second plane (same stride) only for two-plane formats.
    XImage(uint32_t width, uint32_t height, uint32_t stride, int format, uint8_t* data0, uint8_t* data1 = nullptr);
    // Wraps the record's planes; a record whose plane byte sizes cannot hold the rows leaves the
    // image empty.
    XImage(const bremImage& record);
    XImage(const XImage& other);
    XImage(XImage&& other) noexcept;
    ~XImage();

    XImage& operator=(const XImage& other);
    XImage& operator=(XImage&& other) noexcept;
    XImage& operator=(const bremImage& record);

    // Frees owned planes (and clears the image); always drops the mirror.
    void release();

    bool isValid() const { return cv::isValid(*this); }
    bool isFormat(int code) const { return cv::isFormat(*this, code); }
    bool isFormatIn(std::initializer_list<int32_t> codes) const { return cv::isFormatIn(*this, codes); }
    bool isFormatIn(const std::vector<int32_t>& codes) const;
    bool isSameSizeWith(const XImage& other) const { return cv::isSameSizeWith(*this, other); }
    bool isSameFormatWith(const XImage& other) const { return cv::isSameFormatWith(*this, other); }
    bool isSameSizeAndFormatWith(const XImage& other) const { return cv::isSameSizeAndFormatWith(*this, other); }
    bool isSameWith(const XImage& other) const { return cv::isSameWith(*this, other); }

    // Header text, then "fd:[%d,%d], offset:[%d,%d]".
    std::string toString() const;

    // Plane 0 made visible to OpenCL kernels: CPU caches flushed on every call, imported once.
    // On failure the returned buffer is empty (a launch with it is refused).
    cl::Buffer& toGPU() const;
    // GPU writes to plane 0 made visible to the CPU: 0, 3 (no descriptor or no mirror) or 6.
    int toCPU();

    int createImage(void* allocator, uint32_t width, uint32_t height, int format);
    int createImage(uint32_t width, uint32_t height, uint32_t stride, int format, uint8_t* data0, uint8_t* data1);

    // Row pitch the GPU wants for `format`, or 0 when it has none.
    static int32_t getRowPitch(int width, int height, int format);

    int32_t fd[4];
    int32_t offset[4];
    int32_t rows[4];
    int32_t bytes[4];
    void* allocator;
    bool owns;
    mutable cl::Buffer mCLBuffer;

private:
    void clear();
    void copyPlanesFrom(const XImage& other);
    void assignRecord(const bremImage& record);
    int allocPlane(void* pool, int plane, uint32_t width, uint32_t rowCount, int32_t bytesPerPixel);
    void freePlanes();
};

// Rounds up to a multiple of 8 (plane rows).
inline int64_t roundUp8(int64_t a) { return (a + 7) & ~int64_t(7); }

}  // namespace cv
