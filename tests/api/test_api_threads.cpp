// Two handles processing at once, one per thread, as a camera service with two cameras would:
// each output must hold exactly the bytes its photo gives when processed alone, and both calls
// must succeed. The photos differ in size and content, so a launch that takes the other
// handle's ranges or images shows in the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "bremLumetra.h"
#include "bremlog.h"
#include "portrait_files.h"
#include "quiver/sys/result.h"
#include "sys_properties.h"

namespace {

constexpr int32_t kNightLux = 400;
constexpr int32_t kDayLux = 150;
constexpr const char* kEnforceProperty = "vendor.brem.lumetra.mode_enforce";
constexpr int kRounds = 3;

// A synthetic portrait: a dim wave pattern behind a brighter person with an evenly lit face, its
// quarter-size copy and masks, the face in the copy's coordinates. The night classifier finds an
// ordinary light on the face, so the night side refines the whole photo.
portrait::Portrait syntheticPortrait(int32_t width, int32_t height, uint16_t level) {
    const int32_t sw = width / 4, sh = height / 4;
    const BLumetraRect face(sw * 3 / 8, sh / 4, sw * 5 / 8, sh / 4 + sw / 4);
    auto inFace = [&](int32_t x, int32_t y) {
        return x >= face.left && x <= face.right && y >= face.top && y <= face.bottom;
    };
    auto inBody = [&](int32_t x, int32_t y) {
        return inFace(x, y) || (x >= width / 16 && x < width * 3 / 16 && y > face.bottom);
    };
    std::vector<uint16_t> full(size_t(width) * height * 3), small(size_t(sw) * sh * 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double base = inBody(x / 4, y / 4) ? level : level / 3.0;
            for (int c = 0; c < 3; ++c) {
                const double v = base * (0.8 + 0.2 * c / 2.0) + 600.0 * std::sin(0.05 * x + 0.07 * y + c);
                full[(size_t(y) * width + x) * 3 + c] = static_cast<uint16_t>(std::clamp(v, 0.0, 16383.0));
            }
        }
    }
    portrait::Portrait p;
    p.fullWidth = width;
    p.fullHeight = height;
    p.smallWidth = sw;
    p.smallHeight = sh;
    p.faces = {face};
    p.rolls = {0};
    p.person = {sw, sh, 1, std::vector<uint8_t>(size_t(sw) * sh)};
    p.skin = p.person;
    for (int32_t y = 0; y < sh; ++y) {
        for (int32_t x = 0; x < sw; ++x) {
            for (int c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx) sum += full[(size_t(4 * y + dy) * width + 4 * x + dx) * 3 + c];
                small[(size_t(y) * sw + x) * 3 + c] = static_cast<uint16_t>(sum / 16);
            }
            p.person.bytes[size_t(y) * sw + x] = inBody(x, y) ? 255 : 0;
            p.skin.bytes[size_t(y) * sw + x] = inFace(x, y) ? 255 : 0;
        }
    }
    auto plane = [](int32_t w, int32_t h, const std::vector<uint16_t>& values) {
        portrait::Plane plane{w, h, 6, std::vector<uint8_t>(values.size() * sizeof(uint16_t))};
        std::memcpy(plane.bytes.data(), values.data(), plane.bytes.size());
        return plane;
    };
    p.full = plane(width, height, full);
    p.small = plane(sw, sh, small);
    return p;
}

class TwoHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        __system_property_set(apifixture::kPlatformProperty, "QCOM");
        mWorkspace.configPath = std::string(LUMETRA_RUN_CONFIG_DIR) + "/lumetra_config.json";
        for (void*& handle : mHandles) {
            handle = mWorkspace.create();
            ASSERT_NE(handle, nullptr);
        }
        // Errors only: the log's lock, taken for every line, would order the two threads' steps
        // for ThreadSanitizer and hide the races it is here to find. The level is the process's.
        ASSERT_EQ(bremLumetraSetDebugLevel(mHandles[0], ANDROID_LOG_ERROR), BDKResultSuccess);
        for (void* handle : mHandles) {
            BLumetraArgInit init{mWorkspace.dumpFolder.c_str(), "threads"};
            ASSERT_EQ(bremLumetraInit(handle, &init), BDKResultSuccess);
        }
    }
    void TearDown() override {
        for (void* handle : mHandles) {
            if (handle == nullptr) continue;
            EXPECT_EQ(bremLumetraUnInit(handle), BDKResultSuccess);
            EXPECT_EQ(bremLumetraDestroy(handle), BDKResultSuccess);
        }
        __system_property_set(kEnforceProperty, "0");
        __system_property_set(apifixture::kPlatformProperty, "");
    }
    // dst starts as zeros of the photo's size.
    static int process(void* handle, portrait::Portrait& photo, int32_t lux, portrait::Plane& dst, int32_t& mode) {
        dst = photo.full;
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0);
        BLumetraArgProcessIn in;
        BLumetraArgProcessOut out;
        photo.request(dst, lux, in, out);
        const int ret = bremLumetraProcess(handle, &in, &out);
        mode = out.mode;
        return ret;
    }

    apifixture::Workspace mWorkspace;
    void* mHandles[2] = {nullptr, nullptr};
};

// Bytes where `a` and `b` differ.
size_t differingBytes(const portrait::Plane& a, const portrait::Plane& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) count += a.bytes[i] != b.bytes[i];
    return count;
}

// Each side of the engine with the GPU work it brings: the night refinement of the whole photo,
// and the day side forced to soft light, which adds the face tone and its release task.
TEST_F(TwoHandlesTest, ConcurrentProcessGivesTheSerialBytes) {
    struct Case {
        const char* name;
        int32_t lux;
        const char* enforce;
        int32_t mode;
    } cases[] = {{"night", kNightLux, "0", BLumetraModeNight},
                 {"soft light forced", kDayLux, "2", BLumetraModeSoftLighting}};
    portrait::Portrait photos[2] = {syntheticPortrait(192, 144, 9000), syntheticPortrait(128, 176, 11000)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        __system_property_set(kEnforceProperty, c.enforce);
        portrait::Plane serial[2];
        for (int i = 0; i < 2; ++i) {
            int32_t mode = BLumetraModeUnknown;
            ASSERT_EQ(process(mHandles[i], photos[i], c.lux, serial[i], mode), BDKResultSuccess);
            ASSERT_EQ(mode, c.mode) << "photo " << i;
            ASSERT_NE(serial[i].bytes, photos[i].full.bytes) << "photo " << i << " is changed by the refinement";
        }
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            portrait::Plane dst[2];
            int results[2] = {-1, -1};
            int32_t modes[2] = {BLumetraModeUnknown, BLumetraModeUnknown};
            std::atomic<int> ready{0};
            auto startTogether = [&ready] {
                ready.fetch_add(1);
                while (ready.load() < 3) std::this_thread::yield();
            };
            auto work = [&](int i) {
                startTogether();
                results[i] = process(mHandles[i], photos[i], c.lux, dst[i], modes[i]);
            };
            // Meanwhile a third handle lives and dies: its calls touch nothing the others use.
            int32_t bystander = BDKResultInvalidArgument;
            auto passBy = [&] {
                startTogether();
                void* handle = mWorkspace.create();
                if (handle == nullptr) return;
                int32_t query = 0;
                bystander = bremLumetraGetParam(handle, 0, &query);
                bremLumetraDestroy(handle);
            };
            std::thread first(work, 0), second(work, 1), third(passBy);
            first.join();
            second.join();
            third.join();
            EXPECT_EQ(bystander, BDKResultSuccess);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(results[i], BDKResultSuccess) << "handle " << i;
                EXPECT_EQ(modes[i], c.mode) << "handle " << i;
                EXPECT_EQ(differingBytes(dst[i], serial[i]), 0u) << "handle " << i;
            }
        }
    }
}

// The GPU runtime is the process's: one handle's UnInit releases it under the other, whose
// process calls then fail cleanly (dst keeps the copy of the photo) until any handle's Init
// brings it back.
TEST_F(TwoHandlesTest, AnotherHandlesUnInitLeavesProcessFailingUntilInit) {
    portrait::Portrait photo = syntheticPortrait(192, 144, 9000);
    portrait::Plane serial, dst;
    int32_t mode = BLumetraModeUnknown;
    ASSERT_EQ(process(mHandles[1], photo, kNightLux, serial, mode), BDKResultSuccess);

    ASSERT_EQ(bremLumetraUnInit(mHandles[0]), BDKResultSuccess);
    EXPECT_EQ(process(mHandles[1], photo, kNightLux, dst, mode), BDKResultPlatformError);
    EXPECT_EQ(dst.bytes, photo.full.bytes);

    BLumetraArgInit init{mWorkspace.dumpFolder.c_str(), "threads"};
    ASSERT_EQ(bremLumetraInit(mHandles[0], &init), BDKResultSuccess);
    ASSERT_EQ(process(mHandles[1], photo, kNightLux, dst, mode), BDKResultSuccess);
    EXPECT_EQ(differingBytes(dst, serial), 0u);
}

}  // namespace
