// Internals of the lighting-library stand-in shared by its sources (hidden; never exported).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nolm_api.h"

namespace nolmhost {

// Thresholds of every measuring rule (values of "nolm_config.xml"; these defaults are the
// sample file's).
struct Rules {
    float ringScale = 2.0f;        // ring = face scaled about its centre, minus the face
    float backRatio = 0.6f;        // back light: face mean < ratio x ring mean
    float topGradient = 0.10f;     // top light: vertical gradient at least this
    float sideGradient = 0.10f;    // side light: side gradient at least this
    float middleStrength = 0.10f;  // intensity 1 from this strength, 2 from strongStrength
    float strongStrength = 0.25f;
    float sharpnessFull = 60.0f;   // Laplacian variance that gives image quality 1
    float clearQuality = 0.35f;    // clear enough from this image quality
    int32_t sharpnessSize = 128;   // the face is resampled to this many pixels a side for sharpness
    int32_t hardLevel = 250;       // clipped luma
    float hardShare = 0.05f;       // hard light: share of clipped face pixels at least this
    int32_t influxLevel = 250;
    float influxShare = 0.01f;     // influx: share of bright ring pixels at least this
};

// Scripted values of one face result (unset fields keep what was measured).
struct FaceScript {
    int32_t index = 0;
    std::optional<int32_t> faceId, position, notClear, influx, intensity, hardLight;
    std::optional<float> iqa;
};

// Calls of one library function that fail with `code`: `times` more of them, or every call
// when negative.
struct Failure {
    std::string function;
    int32_t code = 0;
    int32_t times = -1;
};

struct Config {
    Rules rules;
    std::vector<FaceScript> faces;
    std::optional<int32_t> answerCount;  // report this many results instead of one a face
    bool nullResults = false;            // report the count with no results behind it
    std::vector<Failure> failures;
};

// Reads the configuration file; false with the reason when it is missing, malformed, names
// anything unknown or holds a value out of its range.
bool loadConfig(const char* path, Config& config, std::string& error);

// Names of the functions whose calls can be scripted to fail.
bool isFailableFunction(const std::string& name);

// The luma plane of an NV12 image.
struct LumaPlane {
    const uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t stride;
};

// The part of `rect` inside the plane, when it is at least 2x2 pixels.
bool clampFace(const NolmRect& rect, const LumaPlane& luma, NolmRect& inside);

// Measures one face (its rectangle already clamped into the plane; roll 0 to 360 degrees) and
// fills every field of `result` but faceId.
void measureFace(const LumaPlane& luma, const NolmRect& face, int32_t roll, const Rules& rules,
                 NolmFaceResult& result);

}  // namespace nolmhost
