// Tone refinement of each face, after the whole photo's. For every face a generous region around
// it is cut out, run through a face network of one of three square sizes (512, 768, 1024) that
// is loaded for that face alone, brought back to the region and blended in through the skin mask
// with feathered borders. Night and back light prepare and blend on the CPU; soft light on the GPU
// with Lanczos resizes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lumetra.h"
#include "quiver/cv/ximage.h"
#include "quiver/cv/xrect.h"
#include "quiver/nn/xnet_param.h"

class Dumper;

class FaceTone {
public:
    explicit FaceTone(const Context& context);
    virtual ~FaceTone();
    FaceTone(const FaceTone&) = delete;
    FaceTone& operator=(const FaceTone&) = delete;

    int init();
    // srcFull RGB U16 (14-bit), mskSkin Gray U8 of its size, faces in srcFull's coordinates; dst
    // of srcFull's size and format (may be srcFull): only the face regions are written.
    int process(const cv::XImage& srcFull, const cv::XImage& mskSkin, const std::vector<FaceAttr>& faces,
                cv::XImage& dst);
    int uninit();

    virtual int processSingleFace(const cv::XImage& src, const cv::XImage& msk, const XRect& rect, unsigned index,
                                  cv::XImage& dst);
    virtual int netPreprocess(const cv::XImage& src, const XRect& rect, cv::XImage& netIn);
    virtual int netPostprocess(const cv::XImage& src, const cv::XImage& msk, const XRect& rect,
                               const cv::XImage& netOut, cv::XImage& dst);
    // The Context's network of a size class; any other size gives an empty record, which a
    // network refuses to load.
    virtual nn::XNetParam getNetParamBySize(int size) = 0;
    virtual int adjustFaceRect(const XRect& rectSrc, const cv::XImage& image, XRect& rectOut);

protected:
    // Steps shared by the variants once the region and its class are known: the network made,
    // loaded, run between netPreprocess and netPostprocess, and released.
    int runFaceNet(const char* name, int sizeClass, const cv::XImage& src, const cv::XImage& msk,
                   const XRect& region, cv::XImage& dst);
    // The checks of a face's images, then its adjusted region clamped into src (logged as `owner`'s).
    int clampedFaceRegion(const char* owner, const cv::XImage& src, const cv::XImage& msk, const XRect& rect,
                          const cv::XImage& dst, XRect& rectClamped);
    // The argument checks of every netPostprocess, in order.
    static int checkPostprocessArgs(const cv::XImage& src, const cv::XImage& msk, const XRect& rect,
                                    const cv::XImage& netOut, const cv::XImage& dst);
    // The base rule: 0.4 of the face's width and height added on each side, then clamped.
    static int adjustFaceRectByMargins(const XRect& rectSrc, const cv::XImage& image, XRect& rectOut);

    Context mContext;
    std::shared_ptr<Dumper> mDumper;
};

class FaceToneNight : public FaceTone {
public:
    using FaceTone::FaceTone;
    nn::XNetParam getNetParamBySize(int size) override;
};

// No pipeline builds it and the configuration names no networks for it: every record is empty.
class FaceToneBack : public FaceTone {
public:
    using FaceTone::FaceTone;
    nn::XNetParam getNetParamBySize(int size) override;
};

class FaceToneSoft : public FaceTone {
public:
    using FaceTone::FaceTone;
    int processSingleFace(const cv::XImage& src, const cv::XImage& msk, const XRect& rect, unsigned index,
                          cv::XImage& dst) override;
    int netPreprocess(const cv::XImage& src, const XRect& rect, cv::XImage& netIn) override;
    int netPostprocess(const cv::XImage& src, const cv::XImage& msk, const XRect& rect, const cv::XImage& netOut,
                       cv::XImage& dst) override;
    nn::XNetParam getNetParamBySize(int size) override;
    int adjustFaceRect(const XRect& rectSrc, const cv::XImage& image, XRect& rectOut) override;
};

// The soft face mask: the skin mask's non-zero pixels at 255, feathered by ramps along the four
// borders, then blurred 5 x 5.
int generateMask(const cv::XImage& src, cv::XImage& dst);
// A square of `size` pixels around the rectangle's centre, clamped into the image and squared again.
int getExpandRect(XRect& rect, const cv::XImage& image, int size);
// The three 16-bit channels of every pixel, row by row, each image with its own stride.
int copyRGBU16(cv::XImage& dst, const cv::XImage& src);

// The network size for a region's larger side: 512, 768 or 1024.
int faceSizeClass(int32_t size);
