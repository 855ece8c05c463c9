// What the pipeline tests share: the system properties they set, a pipeline whose sensor reports
// the records the test gives, and the names of the tone modules a plan built.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "face_tone/face_tone.h"
#include "flow/pie.h"
#include "quiver/sys/result.h"
#include "refine_tone/refine_tone.h"

namespace pietest {

constexpr const char* kEnforce = "vendor.brem.lumetra.mode_enforce";
constexpr const char* kPlatform = "ro.vendor.brem.product.solution";

template <typename Base>
class GivenPie : public Base {
public:
    GivenPie(const Context& context, std::vector<FaceProps> props) : Base(context), mGiven(std::move(props)) {}
    using Base::mFaceProps;

protected:
    int getFacePropsByLightingSensor() override {
        this->mFaceProps = mGiven;
        return BDKResultSuccess;
    }

private:
    std::vector<FaceProps> mGiven;
};

// "night", "back", "soft", "" for none, "?" for a module of another kind.
inline std::string refineKind(const PieAlgo& pie) {
    RefineTone* r = pie.refineTone().get();
    if (dynamic_cast<RefineToneNightLLR*>(r)) return "night";
    if (dynamic_cast<RefineToneBack*>(r)) return "back";
    if (dynamic_cast<RefineToneSoft*>(r)) return "soft";
    return r ? "?" : "";
}

inline std::string faceKind(const PieAlgo& pie) {
    FaceTone* f = pie.faceTone().get();
    if (dynamic_cast<FaceToneNight*>(f)) return "night";
    if (dynamic_cast<FaceToneSoft*>(f)) return "soft";
    return f ? "?" : "";
}

}  // namespace pietest
