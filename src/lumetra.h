// The engine object behind the exported handle, and the Context: everything one photo needs
// (paths, the caller's images and faces, scene flags, thresholds, blending strengths and the
// parameters of the eleven networks). The pipelines and modules each keep a copy of the Context;
// images in a copy share their planes with the engine's.
#pragma once

#include <sched.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bremLumetra.h"
#include "quiver/cv/ximage.h"
#include "quiver/cv/xrect.h"
#include "quiver/nn/xnet_param.h"

class Dumper;

namespace json {
class XJsonValue;
}

// One input face, as the caller gave it.
struct FaceAttr {
    XRect rect;
    int32_t roll = 0;  // degrees
};

template <typename T>
struct Threshold {
    bool enable = false;
    T min = 0;
    T max = 0;
};
using ThresholdInt = Threshold<int32_t>;
using ThresholdFloat = Threshold<float>;

struct Context {
    struct Control {
        bool enableNight = true;
        bool enableLight = true;
    } control;
    std::string pathConfig;
    std::string pathConfigNOLM;
    std::string pathDump;
    std::string prefixDump;
    std::string pathGPUProgram;
    int32_t cpuMaskSys[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // CPUs 0 to 7 of the initialising thread
    void* mempool = nullptr;
    int32_t luxindex = 0;
    int32_t rotationOfDevice = 0;
    int32_t styleTone = 0;  // 1: Ostrel Natural
    cv::XImage srcSmall;
    cv::XImage srcFull;
    cv::XImage maskBody;
    cv::XImage maskSkin;
    struct Scene {
        int32_t isSunset = 0;
        int32_t isIndoors = 0;
        int32_t isInMarket = 0;
    } scene;
    std::vector<FaceAttr> faces;
    struct Thresholds {
        ThresholdInt luxindex;
        ThresholdFloat luminanceNight;
        ThresholdFloat luminanceLight;
        ThresholdFloat gini0;
        ThresholdFloat gini1;
        ThresholdInt backLight;
        ThresholdFloat mixColor;
        ThresholdInt faceSizeMin;
        ThresholdInt strongIntensity;
        ThresholdInt topLight;
        ThresholdFloat iqa;
        ThresholdFloat backlightLux;
        ThresholdInt faceNumMax;
        ThresholdInt srcSizeMax;
    } threshold;
    struct Adjustment {
        float alphaSoft = 1.0f;
        float alphaNight = 1.0f;
        float alphaBackHazy = 1.0f;
        float alphaBackClear = 1.0f;
        float alphaBackOstrel = 1.0f;
    } adjustment;
    nn::XNetParam netSimpleClassifier;
    nn::XNetParam netRefineToneNightNOR;
    nn::XNetParam netRefineToneNightLLR;
    nn::XNetParam netFaceToneNight512;
    nn::XNetParam netFaceToneNight768;
    nn::XNetParam netFaceToneNight1024;
    nn::XNetParam netRefineToneBack;
    nn::XNetParam netRefineToneSoft;
    nn::XNetParam netFaceToneSoft512;
    nn::XNetParam netFaceToneSoft768;
    nn::XNetParam netFaceToneSoft1024;
};

// The side of the day or night choice a photo goes to; None when the chosen side is switched off.
enum class PipelineSide { None, Night, Day };

class Lumetra {
public:
    Lumetra();

    int create(const BLumetraArgCreate& param);
    int init(const BLumetraArgInit& param);
    int process(const BLumetraArgProcessIn& in, BLumetraArgProcessOut& out);
    int uninit();
    int destroy();
    int queryNOLM(int32_t* pVal);

    const Context& context() const { return mContext; }

private:
    int checkAndExtractCreate(const BLumetraArgCreate& param);
    int parseConfig(const std::string& pathConfig);
    void extractInit(const BLumetraArgInit& param);
    void saveAffinity();
    void readAffinityToRestore();
    void pinToBigCores();
    void restoreAffinity();
    int gpuInit();
    int gpuUninit();
    int checkAndExtractProcessIn(const BLumetraArgProcessIn& param);
    int returnsEarly() const;
    PipelineSide chooseSide(const BLumetraArgProcessIn& in) const;
    int runPipeline(PipelineSide side, cv::XImage& dst, BLumetraArgProcessOut& out);
    bool isDumpOn() const;
    bool isArgumentDumpOn() const;
    int dumpInputParam();
    int dumpOutputParam(const BLumetraArgProcessOut& out);
    int addParamProcess(json::XJsonValue root);

    Context mContext;
    std::shared_ptr<Dumper> mDumper;
    int32_t mQueryNOLM = -1;
    // The initialising thread's whole CPU set, restored by uninit (only when it could be read).
    // Live from the Init that saved it to the restore.
    cpu_set_t mCpuSetSaved;
    bool mHasCpuSetSaved = false;
    bool mCpuSetLive = false;
    bool mIsInited = false;
};
