// Inference engines: each moves images in and out of one runtime session and runs it. Every
// host tensor wraps plane 0 of the caller's image (by address, or by descriptor and offset for
// a shared buffer); the runtime moves the data.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "quiver/cv/ximage.h"
#include "quiver/nn/bdnn_runtime.h"
#include "quiver/nn/xtensor_queried.h"

namespace nn {
namespace inner {

// CPU and GPU kinds: inputs uploaded before the run, outputs downloaded after it.
class XNetEngine {
public:
    virtual ~XNetEngine() = default;

    // Queries the session's tensors: 0, 3 (no session, type outside 1..12) or 6.
    int init(BdnnSession session, int engineType, std::string name);
    virtual int forward(const std::vector<cv::XImage>& inputs, std::vector<cv::XImage>& outputs);

    // The created host tensor, or null (each failure logged).
    BdnnTensor attachInput(const XTensorQueried& q, const cv::XImage& image);
    virtual BdnnTensor attachOutput(const XTensorQueried& q, const cv::XImage& image);
    // A host tensor over plane 0 of the image, or null.
    virtual BdnnTensor createIonTensor(const XTensorQueried& q, const cv::XImage& image);
    // Destroys `created` and clears it: 0, 3 (nothing to detach) or 6.
    virtual int detach(BdnnTensor& created, const XTensorQueried& q);

    XTensorQueried queryTensor(bool isInput, size_t idx) const;
    size_t tensorCount(bool isInput) const { return isInput ? mTensorsInQueried.size() : mTensorsOutQueried.size(); }

protected:
    // Empties both created lists and makes room in them for this call's tensors, so that
    // recording a tensor once it exists never allocates.
    void startAttaching(size_t numInputs, size_t numOutputs);
    // Runs one forward's steps; when they throw, what they created is detached first.
    template <typename Steps>
    int detachingOnThrow(Steps&& steps);
    // The session and one image per tensor of each direction: 0 or 3.
    int checkCounts(const std::vector<cv::XImage>& inputs, const std::vector<cv::XImage>& outputs) const;
    // Attaches every image of one direction in order: the first failure, or 0.
    int attachAll(bool isInput, const std::vector<cv::XImage>& images);
    // One run of the session: 0 or 6.
    int runSession();
    // Detaches what this call created and gives back `failure`, the code that stopped it.
    int detachAfterFailure(int failure);
    // Checks image i of one direction and attaches it; appends the tensor to its created list.
    int attachChecked(bool isInput, size_t i, const cv::XImage& image);
    // Detaches every tensor created in this call, inputs first: the first failure, or 0.
    int detachAll();
    // Checks shared by the attach steps: shape, type and byte size against the image.
    static bool fitsImage(const XTensorQueried& q, const cv::XImage& image);
    // A host tensor over the image, then `move` (upload, download or binding) with the session's
    // tensor; null when either fails, with what the attach did undone (`detach`).
    BdnnTensor createAndMove(const XTensorQueried& q, const cv::XImage& image, int32_t (*move)(BdnnTensor, BdnnTensor));
    // Destroys a tensor whose attachment failed half-way.
    static void destroyQuietly(BdnnTensor tensor);

    std::string mName;
    BdnnSession mSession = nullptr;
    bool mIsQualcomm = false;
    std::vector<XTensorQueried> mTensorsInQueried;
    std::vector<XTensorQueried> mTensorsOutQueried;
    std::vector<BdnnTensor> mTensorsInCreated;
    std::vector<BdnnTensor> mTensorsOutCreated;
};

class XNetEngineCPU : public XNetEngine {};

class XNetEngineGPU : public XNetEngine {};

// Accelerator kind: the outputs are bound to the session before the run, which writes them in
// place; on Qualcomm shared buffers are also registered with the session.
class XNetEngineNPU : public XNetEngine {
public:
    int forward(const std::vector<cv::XImage>& inputs, std::vector<cv::XImage>& outputs) override;
    BdnnTensor attachOutput(const XTensorQueried& q, const cv::XImage& image) override;
    // Registers a shared buffer with the session tensor on Qualcomm.
    BdnnTensor createIonTensor(const XTensorQueried& q, const cv::XImage& image) override;
    // Deregisters the session tensor first when the runtime says it holds a shared buffer.
    int detach(BdnnTensor& created, const XTensorQueried& q) override;
};

}  // namespace inner
}  // namespace nn
