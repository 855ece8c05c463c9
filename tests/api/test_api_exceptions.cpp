// No exception leaves an exported function: one thrown inside Create, Init or Process, here from a
// library function the engine calls (the property read, the JSON parser), is logged and becomes
// null from Create, BDKResultNoMemory (5) for an allocation failure and BDKResultPlatformError (6) for
// anything else.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstddef>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "api_fixture.h"
#include "log_capture.h"
#include "quiver/sys/result.h"

namespace {

// Thrown by the next call of the library function it is armed on, then disarmed.
thread_local std::function<void()> tThrowAtPropertyRead;
thread_local std::function<void()> tThrowAtConfigParse;

void throwIfArmed(std::function<void()>& thrower) {
    if (!thrower) return;
    std::function<void()> once = std::move(thrower);
    thrower = nullptr;
    once();
}

template <typename Fn>
Fn nextDefinition(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// These definitions come first in the lookup, ahead of the system property and cJSON libraries.
extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name, char* value) {
    static auto next = nextDefinition<int (*)(const char*, char*)>("__system_property_get");
    throwIfArmed(tThrowAtPropertyRead);
    return next(name, value);
}

extern "C" __attribute__((visibility("default"))) void* cJSON_ParseWithLengthOpts(const char* text, size_t length,
                                                                                   const char** end, int terminated) {
    static auto next =
        nextDefinition<void* (*)(const char*, size_t, const char**, int)>("cJSON_ParseWithLengthOpts");
    throwIfArmed(tThrowAtConfigParse);
    return next(text, length, end, terminated);
}

namespace {

using apifixture::Request;
using apifixture::Workspace;

struct Thrown {
    const char* name;
    std::function<void()> thrower;
    int32_t code;
    const char* logged;  // after "<function>=> "
};

const Thrown kThrown[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, BDKResultNoMemory, "out of memory! ("},
    {"runtime_error", [] { throw std::runtime_error("injected failure"); }, BDKResultPlatformError, "injected failure ("},
    {"not an std::exception", [] { throw 42; }, BDKResultPlatformError, "unknown exception ("},
};

class ApiExceptionTest : public ::testing::Test {
protected:
    void SetUp() override { apifixture::setProperty(apifixture::kPlatformProperty, "MTK"); }
    void TearDown() override {
        tThrowAtPropertyRead = nullptr;
        tThrowAtConfigParse = nullptr;
        apifixture::setProperty(apifixture::kPlatformProperty, "");
    }

    Workspace mWorkspace;
};

// Thrown while the configuration is read: no handle, and the half-made engine is released (the
// leak checker of the sanitizer build sees it otherwise).
TEST_F(ApiExceptionTest, CreateGivesNull) {
    for (const Thrown& t : kThrown) {
        SCOPED_TRACE(t.name);
        LogCapture log;
        tThrowAtConfigParse = t.thrower;
        EXPECT_EQ(mWorkspace.create(), nullptr);
        EXPECT_FALSE(tThrowAtConfigParse) << "the parser was not reached";
        EXPECT_TRUE(log.contains(std::string("bremLumetraCreate=> ") + t.logged));
    }
    void* handle = mWorkspace.create();
    ASSERT_NE(handle, nullptr) << "the next Create works";
    EXPECT_EQ(bremLumetraDestroy(handle), 0);
}

// Init throws at its first property read (the dump switch), Process at the dump switch after its
// checks: both before any work, so dst and mode stay as the caller set them, and the handle
// still works afterwards.
TEST_F(ApiExceptionTest, InitAndProcessGiveTheirCodes) {
    void* handle = mWorkspace.create();
    ASSERT_NE(handle, nullptr);
    BLumetraArgInit init{mWorkspace.dumpFolder.c_str(), "t"};
    for (const Thrown& t : kThrown) {
        SCOPED_TRACE(t.name);
        LogCapture log;
        tThrowAtPropertyRead = t.thrower;
        EXPECT_EQ(bremLumetraInit(handle, &init), t.code);
        EXPECT_FALSE(tThrowAtPropertyRead) << "no property was read";
        EXPECT_TRUE(log.contains(std::string("bremLumetraInit=> ") + t.logged));
    }
    ASSERT_EQ(bremLumetraInit(handle, &init), 0);
    for (const Thrown& t : kThrown) {
        SCOPED_TRACE(t.name);
        Request request(16, 16, 0);
        LogCapture log;
        tThrowAtPropertyRead = t.thrower;
        EXPECT_EQ(bremLumetraProcess(handle, &request.in, &request.out), t.code);
        EXPECT_FALSE(tThrowAtPropertyRead) << "no property was read";
        EXPECT_TRUE(log.contains(std::string("bremLumetraProcess=> ") + t.logged));
        EXPECT_TRUE(request.dstUntouched());
        EXPECT_EQ(request.out.mode, 77);
    }
    Request request(16, 16, 0);
    EXPECT_EQ(bremLumetraProcess(handle, &request.in, &request.out), 0);
    EXPECT_TRUE(request.dstHoldsFull());
    EXPECT_EQ(bremLumetraUnInit(handle), 0);
    EXPECT_EQ(bremLumetraDestroy(handle), 0);
}

}  // namespace
