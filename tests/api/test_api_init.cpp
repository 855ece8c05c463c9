// Init and UnInit through the API: the program cache in the program folder (written by the first
// Init, read by an Init in a new process), a repeated Init, and the caller's CPU affinity.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "log_capture.h"

extern char** environ;

namespace {

// The affinity query of the calling thread fails while this is set (the engine asks the C
// library by this name; the definition here comes first in the lookup).
thread_local bool tFailAffinityQuery = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
    using Query = int (*)(pid_t, size_t, cpu_set_t*);
    static Query next = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    if (tFailAffinityQuery) {
        errno = EINVAL;
        return -1;
    }
    return next(pid, size, set);
}

namespace {

using apifixture::Request;
using apifixture::Workspace;

const char* kChildFolder = "LUMETRA_TEST_PROGRAM_FOLDER";

cpu_set_t currentAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    return set;
}

bool sameSet(const cpu_set_t& a, const cpu_set_t& b) { return CPU_EQUAL(&a, &b); }

cpu_set_t bigCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(6, &set);
    CPU_SET(7, &set);
    return set;
}

std::string maskLine(const cpu_set_t& set) {
    std::string line = "Lumetra::init=> cpuMaskSys: [";
    for (int i = 0; i < 8; ++i) line += std::string(i ? "," : "") + (CPU_ISSET(i, &set) ? "1" : "0");
    return line + "]\n";
}

class InitTest : public ::testing::Test {
protected:
    void SetUp() override { mSaved = currentAffinity(); }
    void TearDown() override {
        if (mHandle != nullptr) {
            bremLumetraUnInit(mHandle);
            EXPECT_EQ(bremLumetraDestroy(mHandle), 0);
        }
        sched_setaffinity(0, sizeof(mSaved), &mSaved);
        apifixture::setProperty(apifixture::kPlatformProperty, "");
    }
    void create(const char* platform) {
        apifixture::setProperty(apifixture::kPlatformProperty, platform);
        mHandle = mWorkspace.create();
        ASSERT_NE(mHandle, nullptr);
    }
    int init() {
        BLumetraArgInit arg{mWorkspace.dumpFolder.c_str(), "t"};
        return bremLumetraInit(mHandle, &arg);
    }
    std::string cacheFile(const char* extension) const { return mWorkspace.gpuFolder + "/pie" + extension; }

    Workspace mWorkspace;
    void* mHandle = nullptr;
    cpu_set_t mSaved;
};

TEST_F(InitTest, FirstInitWritesTheProgramCacheAndAnotherResetsTheRuntime) {
    create("MTK");
    LogCapture log;
    ASSERT_EQ(init(), 0);
    EXPECT_GT(std::filesystem::file_size(cacheFile(".bin")), 0u);
    EXPECT_EQ(std::filesystem::file_size(cacheFile(".key")), 60u);
    EXPECT_TRUE(log.contains("bremLumetraInit=> param.enableDump: false\n"));
    EXPECT_TRUE(sameSet(currentAffinity(), mSaved)) << "no pinning on MediaTek";

    log.clear();
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(log.contains("threadpool already inited!\n"));
    EXPECT_TRUE(log.contains("[warn] CLWrapper(" + mWorkspace.gpuFolder + "/, pie, true) reset to (" +
                             mWorkspace.gpuFolder + ", pie, true)!\n"));
    EXPECT_EQ(bremLumetraUnInit(mHandle), 0);
    EXPECT_EQ(bremLumetraUnInit(mHandle), 0) << "a second UnInit finds nothing to release";
}

// Run as a child by the test below: an Init in a new process over the folder it names.
TEST(InitChild, LoadsTheProgramCache) {
    const char* folder = std::getenv(kChildFolder);
    if (folder == nullptr) GTEST_SKIP() << "only run by ProgramCacheIsReadByAnInitInANewProcess";
    apifixture::setProperty(apifixture::kPlatformProperty, "MTK");
    Workspace ws;
    BLumetraArgCreate arg{};
    arg.pathConfig = ws.configPath.c_str();
    arg.pathGPUProgram = folder;
    void* handle = bremLumetraCreate(&arg);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(bremLumetraSetDebugLevel(handle, 3), 0);  // the verification lines are debug lines
    LogCapture log;
    BLumetraArgInit init{ws.dumpFolder.c_str(), nullptr};
    ASSERT_EQ(bremLumetraInit(handle, &init), 0);
    for (int step = 1; step <= 5; ++step)
        EXPECT_TRUE(log.contains("[debug] CLWrapper: key verification(" + std::to_string(step) + "/5)")) << step;
    EXPECT_EQ(bremLumetraUnInit(handle), 0);
    EXPECT_EQ(bremLumetraDestroy(handle), 0);
}

TEST_F(InitTest, ProgramCacheIsReadByAnInitInANewProcess) {
    create("MTK");
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(bremLumetraUnInit(mHandle), 0);
    const std::string bin = slurp(cacheFile(".bin")), key = slurp(cacheFile(".key"));
    ASSERT_FALSE(bin.empty());
    std::filesystem::last_write_time(cacheFile(".bin"), std::filesystem::file_time_type::clock::now() -
                                                            std::chrono::hours(24));
    const auto binTime = std::filesystem::last_write_time(cacheFile(".bin"));

    // The child gets its folder through its own environment; this process's stays as it is.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildFolder) + "=" + mWorkspace.gpuFolder);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=InitChild.LoadsTheProgramCache";
    char* argv[] = {&self[0], &filter[0], nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's Init did not load the cache";
    EXPECT_EQ(slurp(cacheFile(".key")), key);
    EXPECT_EQ(std::filesystem::last_write_time(cacheFile(".bin")), binTime) << "a cache hit rewrites nothing";
}

// Pinned to CPUs 6 and 7 on Qualcomm until UnInit, which gives the thread back every CPU it had
// (this host has more than eight).
TEST_F(InitTest, QualcommPinsAndUnInitRestoresTheWholeSet) {
    if (!CPU_ISSET(6, &mSaved) || !CPU_ISSET(7, &mSaved)) GTEST_SKIP() << "CPUs 6 and 7 are not ours here";
    create("QCOM");
    LogCapture log;
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(log.contains(maskLine(mSaved)));
    EXPECT_TRUE(sameSet(currentAffinity(), bigCores()));
    EXPECT_EQ(bremLumetraUnInit(mHandle), 0);
    EXPECT_TRUE(sameSet(currentAffinity(), mSaved));
}

TEST_F(InitTest, FailedInitAfterPinningRestoresTheSet) {
    if (!CPU_ISSET(6, &mSaved) || !CPU_ISSET(7, &mSaved)) GTEST_SKIP() << "CPUs 6 and 7 are not ours here";
    create("QCOM");
    std::filesystem::remove_all(mWorkspace.gpuFolder);
    LogCapture log;
    EXPECT_EQ(init(), 3);
    EXPECT_TRUE(log.contains("expression: 'retGPUInit == BDKResultSuccess' failed!"));
    EXPECT_TRUE(sameSet(currentAffinity(), mSaved));
    Request request(16, 16);
    EXPECT_EQ(bremLumetraProcess(mHandle, &request.in, &request.out), 6) << "a failed Init leaves no engine";
}

// The first `count` CPUs of `set`.
cpu_set_t firstCpusOf(const cpu_set_t& set, int count) {
    cpu_set_t out;
    CPU_ZERO(&out);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&out) < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &out);
    return out;
}

// Every Init saves the thread's set anew, so UnInit gives back the set of the last Init; only the
// library's own pin, found by a repeated Init, is seen through to the set from before it.
TEST_F(InitTest, RepeatedInitSavesTheSetAnew) {
    if (!CPU_ISSET(6, &mSaved) || !CPU_ISSET(7, &mSaved) || CPU_COUNT(&mSaved) < 4)
        GTEST_SKIP() << "CPUs 6 and 7 are not ours here, or too few others";
    const cpu_set_t moved = firstCpusOf(mSaved, 3);  // where the caller moves its thread between the Inits
    struct Case {
        const char* platform;
        bool movesBetween;
        cpu_set_t expected;
    };
    const Case cases[] = {{"MTK", true, moved}, {"QCOM", false, mSaved}, {"QCOM", true, moved}};
    BLumetraArgInit arg{mWorkspace.dumpFolder.c_str(), "t"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.movesBetween ? ", moved between the Inits" : ""));
        apifixture::setProperty(apifixture::kPlatformProperty, c.platform);
        std::unique_ptr<void, int32_t (*)(void*)> handle(mWorkspace.create(), bremLumetraDestroy);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(bremLumetraInit(handle.get(), &arg), 0);
        if (c.movesBetween) {
            ASSERT_EQ(sched_setaffinity(0, sizeof(moved), &moved), 0);
        }
        LogCapture log;
        ASSERT_EQ(bremLumetraInit(handle.get(), &arg), 0);
        EXPECT_TRUE(log.contains(maskLine(c.expected)));
        EXPECT_EQ(sameSet(currentAffinity(), bigCores()), std::string(c.platform) == "QCOM");
        EXPECT_EQ(bremLumetraUnInit(handle.get()), 0);
        EXPECT_TRUE(sameSet(currentAffinity(), c.expected));
        ASSERT_EQ(sched_setaffinity(0, sizeof(mSaved), &mSaved), 0);
    }
}

// Two handles on one thread: the second Init finds the thread pinned by the first and saves the
// set from before that pin, so whichever UnInit comes last leaves the thread as it came in.
TEST_F(InitTest, TwoHandlesInAnyOrderEndWithTheOriginalSet) {
    if (!CPU_ISSET(6, &mSaved) || !CPU_ISSET(7, &mSaved) || sameSet(mSaved, bigCores()))
        GTEST_SKIP() << "CPUs 6 and 7 are not ours here, or are all we have";
    create("QCOM");
    void* other = mWorkspace.create();
    ASSERT_NE(other, nullptr);
    // Destroyed on an early return too: a failed assertion must not add a leak report.
    std::unique_ptr<void, int32_t (*)(void*)> otherHeld(other, bremLumetraDestroy);
    BLumetraArgInit arg{mWorkspace.dumpFolder.c_str(), "t"};
    for (bool firstInFirstOut : {true, false}) {
        SCOPED_TRACE(firstInFirstOut ? "first in, first out" : "last in, first out");
        LogCapture log;
        ASSERT_EQ(bremLumetraInit(mHandle, &arg), 0);
        ASSERT_EQ(bremLumetraInit(other, &arg), 0);
        EXPECT_TRUE(log.contains(maskLine(mSaved)));
        EXPECT_FALSE(log.contains(maskLine(bigCores()))) << "the second handle saved the pin";
        EXPECT_EQ(bremLumetraUnInit(firstInFirstOut ? mHandle : other), 0);
        EXPECT_EQ(bremLumetraUnInit(firstInFirstOut ? other : mHandle), 0);
        EXPECT_TRUE(sameSet(currentAffinity(), mSaved));
    }
    EXPECT_EQ(bremLumetraDestroy(otherHeld.release()), 0);
}

// A set that could not be read is neither logged as CPUs nor written back by UnInit.
TEST_F(InitTest, FailingAffinityQueryIsOnlyLogged) {
    create("MTK");
    // A first Init lets the OpenCL runtime make its own affinity queries while they still work;
    // its UnInit ends it before the Init under test.
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(bremLumetraUnInit(mHandle), 0);
    LogCapture log;
    tFailAffinityQuery = true;
    int ret = init();
    tFailAffinityQuery = false;
    EXPECT_EQ(ret, 0);
    EXPECT_TRUE(log.contains("[error] Failed to get CPU affinity! ("));
    EXPECT_TRUE(log.contains("Lumetra::init=> cpuMaskSys: [0,0,0,0,0,0,0,0]\n"));
    EXPECT_EQ(bremLumetraUnInit(mHandle), 0);
    EXPECT_FALSE(log.contains("retSetAffinity == 0"));
    EXPECT_TRUE(sameSet(currentAffinity(), mSaved));
}

}  // namespace
