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
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../quiver/file/temp_dir.h"
#include "bremLumetra.h"
#include "bremlog.h"
#include "quiver/cv/image_header.h"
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
struct Photo {
    Photo(int32_t width, int32_t height, uint16_t level)
        : width(width), height(height), full(size_t(width) * height * 3), small(size_t(width / 4) * (height / 4) * 3),
          person(size_t(width / 4) * (height / 4)), skin(person.size()) {
        const int32_t sw = width / 4, sh = height / 4;
        face = BLumetraRect(sw * 3 / 8, sh / 4, sw * 5 / 8, sh / 4 + sw / 4);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const bool inPerson = inBody(x / 4, y / 4);
                const double base = inPerson ? level : level / 3.0;
                for (int c = 0; c < 3; ++c) {
                    const double v = base * (0.8 + 0.2 * c / 2.0) + 600.0 * std::sin(0.05 * x + 0.07 * y + c);
                    full[(size_t(y) * width + x) * 3 + c] = static_cast<uint16_t>(std::clamp(v, 0.0, 16383.0));
                }
            }
        }
        for (int32_t y = 0; y < sh; ++y) {
            for (int32_t x = 0; x < sw; ++x) {
                for (int c = 0; c < 3; ++c) {
                    uint32_t sum = 0;
                    for (int dy = 0; dy < 4; ++dy)
                        for (int dx = 0; dx < 4; ++dx) sum += full[(size_t(4 * y + dy) * width + 4 * x + dx) * 3 + c];
                    small[(size_t(y) * sw + x) * 3 + c] = static_cast<uint16_t>(sum / 16);
                }
                person[size_t(y) * sw + x] = inBody(x, y) ? 255 : 0;
                skin[size_t(y) * sw + x] = inFace(x, y) ? 255 : 0;
            }
        }
    }
    bool inFace(int32_t x, int32_t y) const { return x >= face.left && x <= face.right && y >= face.top && y <= face.bottom; }
    bool inBody(int32_t x, int32_t y) const {
        return inFace(x, y) || (x >= width / 16 && x < width * 3 / 16 && y > face.bottom);
    }

    // A process request over these planes, the result written into `dst`.
    void request(std::vector<uint16_t>& dst, BLumetraArgProcessIn& in, BLumetraArgProcessOut& out) {
        const int32_t sw = width / 4, sh = height / 4;
        dst.assign(full.size(), 0);
        std::memset(&in, 0, sizeof(in));
        std::memset(&out, 0, sizeof(out));
        in.srcSmall = record(kBIFormatR16G16B16, sw, sh, 6, small.data());
        in.srcFull = record(kBIFormatR16G16B16, width, height, 6, full.data());
        in.maskPerson = record(kBIFormatGray, sw, sh, 1, person.data());
        in.maskSkin = record(kBIFormatGray, sw, sh, 1, skin.data());
        in.faces.face = &face;
        in.faces.faceRolls = &roll;
        in.faces.facenum = 1;
        out.dst = record(kBIFormatR16G16B16, width, height, 6, dst.data());
        out.mode = BLumetraModeUnknown;
    }
    static BLumetraImage record(int32_t format, int32_t w, int32_t h, int32_t bytesPerPixel, void* data) {
        BLumetraImage r;
        std::memset(&r, 0, sizeof(r));
        r.image.format = format;
        r.image.width = w;
        r.image.height = h;
        r.image.stride[0] = w * bytesPerPixel;
        r.image.data[0] = static_cast<uint8_t*>(data);
        r.image.rows[0] = h;
        r.image.bytes[0] = w * bytesPerPixel * h;
        return r;
    }

    int32_t width, height;
    std::vector<uint16_t> full, small;
    std::vector<uint8_t> person, skin;
    BLumetraRect face;
    int32_t roll = 0;
};

class TwoHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        __system_property_set("ro.vendor.brem.product.solution", "QCOM");
        std::filesystem::create_directory(mScratch.path("gpu"));
        std::filesystem::create_directory(mScratch.path("dump"));
        for (void*& handle : mHandles) {
            handle = create();
            ASSERT_NE(handle, nullptr);
            // Errors only: the log's lock, taken for every line, would order the two threads'
            // steps for ThreadSanitizer and hide the races it is here to find.
            ASSERT_EQ(bremLumetraSetDebugLevel(handle, ANDROID_LOG_ERROR), BDKResultSuccess);
            const std::string dump = mScratch.path("dump");
            BLumetraArgInit init{dump.c_str(), "threads"};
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
        __system_property_set("ro.vendor.brem.product.solution", "");
    }
    void* create() {
        const std::string config = std::string(LUMETRA_RUN_CONFIG_DIR) + "/lumetra_config.json";
        const std::string gpu = mScratch.path("gpu");
        BLumetraArgCreate arg{};
        arg.pathConfig = config.c_str();
        arg.pathGPUProgram = gpu.c_str();
        return bremLumetraCreate(&arg);
    }
    static int process(void* handle, Photo& photo, int32_t lux, std::vector<uint16_t>& dst, int32_t& mode) {
        BLumetraArgProcessIn in;
        BLumetraArgProcessOut out;
        photo.request(dst, in, out);
        in.luxindex = lux;
        const int ret = bremLumetraProcess(handle, &in, &out);
        mode = out.mode;
        return ret;
    }

    TempDir mScratch;
    void* mHandles[2] = {nullptr, nullptr};
};

// Values where `a` and `b` differ.
size_t differingValues(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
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
    Photo photos[2] = {Photo(192, 144, 9000), Photo(128, 176, 11000)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        __system_property_set(kEnforceProperty, c.enforce);
        std::vector<uint16_t> serial[2];
        for (int i = 0; i < 2; ++i) {
            int32_t mode = BLumetraModeUnknown;
            ASSERT_EQ(process(mHandles[i], photos[i], c.lux, serial[i], mode), BDKResultSuccess);
            ASSERT_EQ(mode, c.mode) << "photo " << i;
            ASSERT_NE(serial[i], photos[i].full) << "photo " << i << " is changed by the refinement";
        }
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<uint16_t> dst[2];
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
                void* handle = create();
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
                EXPECT_EQ(differingValues(dst[i], serial[i]), 0u) << "handle " << i;
            }
        }
    }
}

// The GPU runtime is the process's: one handle's UnInit releases it under the other, whose
// process calls then fail cleanly (dst keeps the copy of the photo) until any handle's Init
// brings it back.
TEST_F(TwoHandlesTest, AnotherHandlesUnInitLeavesProcessFailingUntilInit) {
    Photo photo(192, 144, 9000);
    std::vector<uint16_t> serial, dst;
    int32_t mode = BLumetraModeUnknown;
    ASSERT_EQ(process(mHandles[1], photo, kNightLux, serial, mode), BDKResultSuccess);

    ASSERT_EQ(bremLumetraUnInit(mHandles[0]), BDKResultSuccess);
    EXPECT_EQ(process(mHandles[1], photo, kNightLux, dst, mode), BDKResultPlatformError);
    EXPECT_EQ(dst, photo.full);

    const std::string dump = mScratch.path("dump");
    BLumetraArgInit init{dump.c_str(), "threads"};
    ASSERT_EQ(bremLumetraInit(mHandles[0], &init), BDKResultSuccess);
    ASSERT_EQ(process(mHandles[1], photo, kNightLux, dst, mode), BDKResultSuccess);
    EXPECT_EQ(differingValues(dst, serial), 0u);
}

}  // namespace
