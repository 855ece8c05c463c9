// The pixel-format table and the free tests and text form of an image header.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "quiver/cv/image_header.h"

namespace cv {

// One row of the format table. Plane 1 rows hold `width` samples of `bytesPerPixel[1]`
// bytes (interleaved U and V share a row) and number height / 2.
struct FormatInfo {
    int32_t code;
    const char* name;
    int32_t planes;
    int32_t bytesPerPixel[2];
    uint32_t clChannelOrder;  // OpenCL image format used to ask the GPU for a row pitch
    uint32_t clChannelType;
};

// The row of `code`, or null for a code outside the table.
const FormatInfo* findFormat(int32_t code);

// Process-wide tables, built once and never changed.
const std::map<int32_t, std::string>& formatNames();
const std::set<int32_t>& validFormats();

bool isValidFormat(int32_t code);
// Name from the name table; "" for a code the table lacks.
const char* formatName(int32_t code);
bool isTwoPlaneFormat(int32_t code);
// Bytes per pixel of plane 0 (0 for an unknown code).
int32_t bytesPerPixelOf(int32_t code);
// Rows of `plane` for an image of `height` rows: plane 0 has them all, plane 1 of a two-plane
// format height / 2 (an odd height drops its last chroma row); 0 for a plane the format lacks.
int32_t planeRows(int32_t code, int32_t plane, int32_t height);

bool isValid(const XImageHeader& h);
bool isFormat(const XImageHeader& h, int32_t code);
bool isFormatIn(const XImageHeader& h, std::initializer_list<int32_t> codes);
bool isSameSizeWith(const XImageHeader& a, const XImageHeader& b);
bool isSameFormatWith(const XImageHeader& a, const XImageHeader& b);
bool isSameSizeAndFormatWith(const XImageHeader& a, const XImageHeader& b);
bool isSameWith(const XImageHeader& a, const XImageHeader& b);

// isValid, and the planes are large enough for the pixels they must hold:
// stride[0] >= width x bytes per pixel, and for two-plane formats with at least one chroma row
// data[1] set with stride[1] >= width x bytes per sample. Operations that touch pixels test this
// first.
bool hasPlaneGeometry(const XImageHeader& h);

// Every plane byte size that the API record gives (non-zero; 0 is "not given") holds the plane's
// rows: (rows - 1) x stride + the row's pixel bytes, rows as the format's geometry counts them.
bool planeBytesHoldRows(const bremImage& record);

// "[%dx%d|%d,%d,%d,%d], fmt:%s, data:[%p,%p,%p,%p]", at most 255 characters.
std::string toString(const XImageHeader& h);

}  // namespace cv
