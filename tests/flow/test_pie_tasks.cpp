// The pipeline's queued task outlives no image it reads: a slow preparation on the pipeline pool
// while the network load on the caller's thread fails, a failing preparation, and a pipeline
// released right after a failure. Built a second time with a small refinement network
// (PIE_TASKS_LIFT_MODEL): a whole run with both tasks, the face tone's release still queued when
// the pipeline is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "flow/pie.h"
#include "quiver/framework/xthread_flow.impl.h"
#include "quiver/sys/result.h"
#include "sys_properties.h"

namespace {

constexpr size_t kPipelineThreads = 4;

cv::XImage poolImage(int width, int height, int format, uint8_t value) {
    cv::XImage image(nullptr, static_cast<uint32_t>(width), static_cast<uint32_t>(height), format);
    EXPECT_TRUE(image.isValid());
    for (int y = 0; y < height; ++y) std::fill_n(image.data[0] + y * image.stride[0], image.stride[0], value);
    return image;
}

struct Record {
    std::atomic<bool> preprocessEnded{false};
    std::atomic<int> pixelSum{0};
};

// A refinement whose preparation is slow and reads every pixel of its inputs, and whose network
// load fails (or not).
class SlowRefine : public RefineToneNightLLR {
public:
    SlowRefine(const Context& context, Record& record, int initResult, int preprocessResult)
        : RefineToneNightLLR(context), mRecord(record), mInit(initResult), mPreprocess(preprocessResult) {}
    int init() override { return mInit; }
    int preprocess(const cv::XImage& srcSmall, const cv::XImage& mskBody, const cv::XImage& mskSkin) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        int sum = 0;
        for (const cv::XImage* image : {&srcSmall, &mskBody, &mskSkin})
            for (int y = 0; y < image->height; ++y) sum += image->data[0][y * image->stride[0]];
        mRecord.pixelSum = sum;
        mRecord.preprocessEnded = true;
        return mPreprocess;
    }

private:
    Record& mRecord;
    int mInit, mPreprocess;
};

class PlannedNight : public PieNight {
public:
    using PieNight::PieNight;
    void plan(std::shared_ptr<RefineTone> refine, std::shared_ptr<FaceTone> face = nullptr) {
        mRefineTone = std::move(refine);
        mFaceTone = std::move(face);
    }

protected:
    int getFacePropsByLightingSensor() override { return BDKResultSuccess; }
};

class PipelineTasks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(framework::Flow::get().init(4, kPipelineThreads), 0); }
    void SetUp() override {
        mSmall = poolImage(32, 24, kBIFormatR16G16B16, 1);
        mFull = poolImage(128, 96, kBIFormatR16G16B16, 2);
        mBody = poolImage(128, 96, kBIFormatGray, 3);
        mSkin = poolImage(32, 24, kBIFormatGray, 4);
        mDst = poolImage(128, 96, kBIFormatR16G16B16, 9);
        mContext.srcSmall = mSmall;
        mContext.srcFull = mFull;
        mContext.maskBody = mBody;
        mContext.maskSkin = mSkin;
        mContext.faces = {FaceAttr{XRect(4, 4, 12, 12), 100}};
    }
    std::unique_ptr<PlannedNight> sensedPipeline(int initResult, int preprocessResult) {
        auto pie = std::make_unique<PlannedNight>(mContext);
        EXPECT_EQ(pie->senseLighting(), 0);
        pie->plan(std::make_shared<SlowRefine>(mContext, mRecord, initResult, preprocessResult));
        return pie;
    }
    bool dstUntouched() const {
        for (int y = 0; y < mDst.height; ++y)
            for (int x = 0; x < mDst.width * 6; ++x)
                if (mDst.data[0][y * mDst.stride[0] + x] != 9) return false;
        return true;
    }

    cv::XImage mSmall, mFull, mBody, mSkin, mDst;
    Context mContext;
    Record mRecord;
};

// The load fails while the preparation still runs: released at once, the pipeline first waits
// for the task, which still sees its turned images (1 x 32 + 3 x 128 + 4 x 32 first bytes of the
// turned rows: the first face's roll 100 turns the photo by 90).
TEST_F(PipelineTasks, FailedLoadDuringASlowPreparation) {
    auto pie = sensedPipeline(BDKResultPlatformError, BDKResultSuccess);
    EXPECT_EQ(pie->run(mDst), BDKResultPlatformError);
    pie.reset();
    EXPECT_TRUE(mRecord.preprocessEnded);
    EXPECT_EQ(mRecord.pixelSum, 1 * 32 + 3 * 128 + 4 * 32);
    EXPECT_TRUE(dstUntouched());
}

TEST_F(PipelineTasks, FailedPreparationIsReported) {
    auto pie = sensedPipeline(BDKResultSuccess, BDKResultNoMemory);
    EXPECT_EQ(pie->run(mDst), BDKResultNoMemory);
    EXPECT_TRUE(mRecord.preprocessEnded);
    EXPECT_EQ(pie->finish(), 0);
    EXPECT_EQ(pie->refineTone(), nullptr);
    EXPECT_TRUE(dstUntouched());
}

// finish after a failed run waits for the task and releases the modules.
TEST_F(PipelineTasks, FinishAfterAFailureWaits) {
    auto pie = sensedPipeline(BDKResultInvalidArgument, BDKResultSuccess);
    EXPECT_EQ(pie->run(mDst), BDKResultInvalidArgument);
    EXPECT_EQ(pie->finish(), 0);
    EXPECT_TRUE(mRecord.preprocessEnded);
    EXPECT_EQ(pie->refineTone(), nullptr);
}

#ifdef PIE_TASKS_LIFT_MODEL

constexpr uint16_t kRefined = 700, kFaceMark = 9000;

uint16_t rgbAt(const cv::XImage& image, int x, int y, int c) {
    return reinterpret_cast<const uint16_t*>(image.data[0] + y * image.stride[0])[3 * x + c];
}

void fillRgb(const cv::XImage& image, const XRect& rect, uint16_t value) {
    for (int y = rect.top; y <= rect.bottom; ++y)
        for (int x = 3 * rect.left; x < 3 * (rect.right + 1); ++x)
            reinterpret_cast<uint16_t*>(image.data[0] + y * image.stride[0])[x] = value;
}

struct SeenByModules {
    bool postprocessAfterDeinit = false;
    bool postprocessOnTurnedPhoto = false;
    std::vector<XRect> faceRects;
    bool faceToneInPlace = false;
    std::atomic<bool> faceToneDestroyed{false};
};

// The night refinement over a small network; its transfer to the full photo (GPU work) is
// replaced by a flat value, after checking what the pipeline hands it.
class LiftRefine : public RefineToneNightLLR {
public:
    LiftRefine(const Context& context, SeenByModules& seen, const cv::XImage& turnedFull)
        : RefineToneNightLLR(context), mSeen(seen), mTurnedFull(turnedFull) {}
    int postprocess(const cv::XImage& srcFull, cv::XImage& dstFull) override {
        mSeen.postprocessAfterDeinit = netOut().isValid() && !netInSrc().isValid();
        mSeen.postprocessOnTurnedPhoto =
            srcFull.data[0] == mTurnedFull.data[0] && dstFull.isSameSizeAndFormatWith(srcFull);
        fillRgb(dstFull, XRect(0, 0, dstFull.width - 1, dstFull.height - 1), kRefined);
        return BDKResultSuccess;
    }

private:
    SeenByModules& mSeen;
    const cv::XImage& mTurnedFull;
};

// A face tone that marks each face and then fills the pipeline pool with tasks that wait for
// `release`, so that the release of the module queued after it cannot start before the test lets
// it.
class MarkingFaceTone : public FaceToneNight {
public:
    MarkingFaceTone(const Context& context, SeenByModules& seen, std::shared_future<void> release)
        : FaceToneNight(context), mSeen(seen), mRelease(std::move(release)) {}
    ~MarkingFaceTone() override { mSeen.faceToneDestroyed = true; }
    int processSingleFace(const cv::XImage& src, const cv::XImage& msk, const XRect& rect, unsigned,
                          cv::XImage& dst) override {
        mSeen.faceRects.push_back(rect);
        mSeen.faceToneInPlace = src.data[0] == dst.data[0] && msk.isSameSizeWith(dst);
        fillRgb(dst, rect, kFaceMark);
        for (size_t i = 0; i < kPipelineThreads; ++i) {
            std::shared_future<void> release = mRelease;
            framework::Flow::get().addPipeline([release] { release.wait(); });
        }
        return BDKResultSuccess;
    }

private:
    SeenByModules& mSeen;
    std::shared_future<void> mRelease;
};

class PipelineRun : public PipelineTasks {
protected:
    void SetUp() override {
        PipelineTasks::SetUp();
        mBody = poolImage(32, 24, kBIFormatGray, 3);  // the refinement reads both masks at one size
        mContext.maskBody = mBody;
        __system_property_set(kPlatform, "MTK");
        mContext.netRefineToneNightLLR.pathModel = PIE_TASKS_LIFT_MODEL;
        mContext.netRefineToneNightLLR.typeInfer = 1;  // float32 on the CPU
        mContext.netRefineToneNightLLR.numThread = 1;
    }
    void TearDown() override { __system_property_set(kPlatform, ""); }
    void release() {
        std::call_once(mReleased, [this] { mRelease.set_value(); });
    }
    // Lets the waiting tasks go on every exit, before the pipeline that waits for them goes.
    struct ReleaseOnExit {
        PipelineRun& run;
        ~ReleaseOnExit() { run.release(); }
    };

    static constexpr const char* kPlatform = "ro.vendor.brem.product.solution";
    std::promise<void> mRelease;
    std::once_flag mReleased;
    SeenByModules mSeen;
};

// Both modules run: the refinement's preparation beside its load, its transfer onto the turned
// full photo after the network is released, the face tone in place on the refined photo with the
// face scaled to it; the result comes back turned into dst. Dropped before the face tone's
// release has run, the pipeline waits for it before the module goes.
TEST_F(PipelineRun, BothModulesAndTheQueuedReleaseAwaited) {
    auto pie = std::make_unique<PlannedNight>(mContext);
    ReleaseOnExit releaseOnExit{*this};
    ASSERT_EQ(pie->senseLighting(), BDKResultSuccess);
    pie->plan(std::make_shared<LiftRefine>(mContext, mSeen, pie->srcFullRotated()),
              std::make_shared<MarkingFaceTone>(mContext, mSeen, mRelease.get_future().share()));
    ASSERT_EQ(pie->run(mDst), BDKResultSuccess);
    EXPECT_TRUE(mSeen.postprocessAfterDeinit);
    EXPECT_TRUE(mSeen.postprocessOnTurnedPhoto);
    EXPECT_TRUE(mSeen.faceToneInPlace);
    // Face (4, 4, 12, 12) of the 32 x 24 small photo, turned by 90 into 24 x 32 (the turned bounds
    // not reduced by 1) and scaled by 4 onto the turned 96 x 128 full photo.
    ASSERT_EQ(mSeen.faceRects.size(), 1u);
    EXPECT_EQ(mSeen.faceRects[0], XRect(48, 16, 80, 48));
    // Turned back into the 128 x 96 dst: the mark spans columns 16 to 48 and rows 15 to 47.
    EXPECT_EQ(rgbAt(mDst, 16, 15, 0), kFaceMark);
    EXPECT_EQ(rgbAt(mDst, 48, 47, 2), kFaceMark);
    EXPECT_EQ(rgbAt(mDst, 49, 47, 1), kRefined);
    EXPECT_EQ(rgbAt(mDst, 100, 80, 1), kRefined);

    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(mSeen.faceToneDestroyed);
        release();
    });
    pie.reset();
    releaser.join();
    EXPECT_TRUE(mSeen.faceToneDestroyed);
}

#endif  // PIE_TASKS_LIFT_MODEL

}  // namespace
