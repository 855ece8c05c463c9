// CPU pixel operations on cv::XImage. Destinations are allocated by the caller with the right
// format and size; nothing here allocates. Results: 0, 3 (a failed precondition, logged) or
// 4 (an unsupported format).
#pragma once

#include "quiver/cv/ximage.h"

namespace cv {

// Pixels of the same format and size, row by row through each image's strides; the bytes between
// rows are neither read nor written.
int copy(XImage& dst, const XImage& src);
// Counter-clockwise by `angle` degrees: 0, +-90, +-180, +-270 or 360.
int rotate(XImage& dst, const XImage& src, int angle);
// Chosen by the two formats: RGB U8 to NV12/NV21, HSV, L*a*b* (RGB U8 destination) or BGR;
// NV12/NV21 and HSV to RGB U8.
int convertColor(XImage& dst, const XImage& src);

}  // namespace cv
