// The GPU runtime: the one OpenCL environment of the process.
//
// Platform list, the GPU devices of the first platform, one context over all of them, one
// in-order command queue on the first, one program (built from its text or loaded from the
// cache of compiled programs in the program folder), its kernels by name, the launches kept for
// the profiling report, and the ranges of the next launch.
//
// Threads: launches and finish may run on several threads at once (two engine handles processing
// side by side). The kernels, the ranges and the launch list are shared by all of them, so one
// lock covers each launch from storing its ranges through setting its arguments to the enqueue,
// and every change of the launch list. init, build, createKernels and deinit take no lock: they
// must not overlap anything else. getImageRowPitch and handleCLBuffer only read what init made.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gpu_helper/cl_symbols.h"
#include "quiver/sys/result.h"
#include "quiver/sys/xlog.h"

namespace cv {
class XImage;
}

namespace gpu {

class CLWrapper {
public:
    static CLWrapper& get();

    CLWrapper(const CLWrapper&) = delete;
    CLWrapper& operator=(const CLWrapper&) = delete;

    // Platform, device, context and command queue. A second init while a queue exists warns,
    // releases everything and starts over.
    int init(const std::string& folderBinary, const std::string& nameBinary, bool enableProfiling);
    // Releases everything init, build and the launches made; keeps folder, name and flags.
    int deinit();
    // Platforms and devices listed, context, queue and program made.
    bool available() const;

    int getPlatform();
    int getDevice();
    int createContext(const cl_context_properties* properties);
    int createCommandQueue(cl_command_queue_properties properties);
    static void CL_CALLBACK printCallback(const char* buffer, size_t length, size_t final, void* userData);

    // Reports logged after a build (results are informative).
    int dumpSupportedImageFormats(cl_mem_object_type type, cl_mem_flags flags);
    int dumpDeviceInfo();

    // Program build through the cache of compiled programs in the program folder.
    int build(const std::string& kernelString, const std::string& optionsCompile);
    int loadCheckKey(std::string& keyText);
    void checkLoadKey(const std::string& keyText, bool& ok);
    int buildProgram(const std::string& options);
    int createProgramWithKernelString(const std::string& kernelString);
    int storeBinAndKey();
    int getDeviceKey(std::string& out);
    int getKernelKey(std::string& out);
    int getBinaryKey(std::string& out);
    int getDeviceName(std::string& out);
    int getDeviceVendor(std::string& out);
    int getDeviceVersion(std::string& out);

    // Kernels and launches.
    int createKernels();
    int getKernel(cl::Kernel& out, const std::string& name);
    CLWrapper& setNDRange(cl::NDRange global, cl::NDRange local, cl::NDRange offset);
    // Sets the arguments (cl::Buffer, int32_t or float, in order) and enqueues the kernel with
    // the ranges of setNDRange; does not wait. `event` may be null.
    template <typename... Args>
    int run(const std::string& kernelName, cl::Event* event, const Args&... args);
    // setNDRange and run under one hold of the launch lock: another thread's ranges cannot come
    // between. The form for launches that may run beside another thread's.
    template <typename... Args>
    int runWithNDRange(const cl::NDRange& global, const cl::NDRange& local, const cl::NDRange& offset,
                       const std::string& kernelName, cl::Event* event, const Args&... args);
    // Waits for the queue, then reports and drops the launches made before the wait (by any
    // thread); launches enqueued meanwhile are left to the next finish.
    int finish();
    int clearAndSyncEvents();

    // Plane 0 of a pool image as an OpenCL buffer over the same memory (no copy).
    int handleCLBuffer(cl::Buffer& out, const cv::XImage& src);
    // Row pitch in bytes the GPU needs for an image of this size and format; 0 when none.
    size_t getImageRowPitch(int width, int height, cl_image_format format);

    // Read-only views for diagnostics and tests.
    const std::string& folderBinary() const { return mFolderBinary; }
    const std::string& nameBinaryWithoutFormat() const { return mNameBinaryWithoutFormat; }
    bool isMediaTek() const { return mIsMediaTek; }
    const std::vector<cl::Device>& devices() const { return mDevices; }
    const cl::Context& context() const { return mContext; }
    const cl::CommandQueue& commandQueue() const { return mCommandQueue; }
    const cl::Program& program() const { return mProgram; }
    size_t kernelCount() const { return mKernels.size(); }
    size_t pendingLaunchCount() const {
        std::lock_guard<std::mutex> lock(mLaunchMutex);
        return mEvents.size();
    }
    const cl::NDRange& globalRange() const { return mGlobal; }
    const cl::NDRange& localRange() const { return mLocal; }
    const cl::NDRange& offsetRange() const { return mOffset; }

    // The key part of a text: the decimal hash filled with 'X' to 20 characters.
    static std::string keyPartOf(const std::string& bytes);

private:
    using Launches = std::vector<std::pair<std::string, cl::Event>>;

    CLWrapper();
    ~CLWrapper();

    // The launch lock is held by the caller of these three.
    void storeNDRange(const cl::NDRange& global, const cl::NDRange& local, const cl::NDRange& offset);
    template <typename... Args>
    int runLocked(const std::string& kernelName, cl::Event* event, const Args&... args);
    // Moves the launch list out (taking the lock), and puts a taken list back in front of it.
    Launches takeLaunches();
    void restoreLaunches(Launches& launches);
    // The profiling report of `launches`, which are complete; empties them.
    int reportLaunches(Launches& launches);

    void releaseAll();
    // The cache file of the program name with `extension`: 0, 18 when it does not exist (no log).
    int readCacheFile(const char* extension, std::string& bytes);
    int importPlane(cl::Buffer& out, const cv::XImage& src);
    size_t queryRowPitch(int width, int height, const cl_image_format& format);
    // A text of the first device: 0, 3 without devices, or the query's error.
    int queryDeviceText(cl_device_info what, std::string& out);
    int reportBuildFailure(cl_int error);
    // The program's binaries, one per device; none when the first one is empty.
    cl_int queryBinaries(std::vector<std::string>& binaries);

    template <typename T>
    static cl_int setKernelArg(cl::Kernel& kernel, cl_uint index, const T& value);

    std::string mFolderBinary;
    std::string mNameBinaryWithoutFormat;
    bool mIsMediaTek = false;
    bool mEnableProfiling = false;
    CLSymbols* mSymbols = nullptr;
    std::vector<cl::Platform> mPlatforms;
    std::vector<cl::Device> mDevices;
    cl::Context mContext;
    cl::CommandQueue mCommandQueue;
    cl::Program mProgram;
    std::map<std::string, cl::Kernel> mKernels;
    Launches mEvents;
    std::string mStringKernel;
    std::string mStringBinary;
    std::string mStringKey;
    std::string mKeyDevice;
    std::string mKeyKernel;
    std::string mKeyBinary;
    cl::NDRange mOffset;
    cl::NDRange mGlobal;
    cl::NDRange mLocal;
    // Guards mOffset, mGlobal, mLocal, the kernels' arguments from set to enqueue, and mEvents.
    mutable std::mutex mLaunchMutex;
};

namespace detail {
template <typename T>
struct IsKernelArg
    : std::integral_constant<bool, std::is_same<T, cl::Buffer>::value || std::is_same<T, int32_t>::value ||
                                       std::is_same<T, float>::value> {};
}  // namespace detail

template <typename T>
cl_int CLWrapper::setKernelArg(cl::Kernel& kernel, cl_uint index, const T& value) {
    if constexpr (std::is_same<T, cl::Buffer>::value) {
        // OpenCL takes a null buffer and the kernel then dereferences null.
        if (value() == nullptr) return CL_INVALID_MEM_OBJECT;
        cl_mem memory = value();
        return gpu::clSetKernelArg(kernel(), index, sizeof(memory), &memory);
    } else {
        return gpu::clSetKernelArg(kernel(), index, sizeof(value), &value);
    }
}

template <typename... Args>
int CLWrapper::run(const std::string& kernelName, cl::Event* event, const Args&... args) {
    std::lock_guard<std::mutex> lock(mLaunchMutex);
    return runLocked(kernelName, event, args...);
}

template <typename... Args>
int CLWrapper::runWithNDRange(const cl::NDRange& global, const cl::NDRange& local, const cl::NDRange& offset,
                              const std::string& kernelName, cl::Event* event, const Args&... args) {
    std::lock_guard<std::mutex> lock(mLaunchMutex);
    storeNDRange(global, local, offset);
    return runLocked(kernelName, event, args...);
}

// The arguments stay on the shared kernel object until the enqueue has taken them: the caller
// holds the launch lock throughout.
template <typename... Args>
int CLWrapper::runLocked(const std::string& kernelName, cl::Event* event, const Args&... args) {
    static_assert((detail::IsKernelArg<Args>::value && ...),
                  "kernel arguments are cl::Buffer, int32_t or float");
    XCHECK_RET(mCommandQueue(), BDKResultPlatformError);
    // The kernel's copy and release are calls into the binding too: all of it inside the try.
    try {
        cl::Kernel kernel;
        int retGetKernel = getKernel(kernel, kernelName);
        XCHECK_RET(retGetKernel == BDKResultSuccess, retGetKernel);
        cl_int results[sizeof...(Args) + 1] = {};
        cl_uint index = 0;
        ((results[index] = setKernelArg(kernel, index, args), ++index), ...);
        for (cl_uint i = 0; i < sizeof...(Args); ++i) {
            if (results[i] != CL_SUCCESS) {
                XLOGE("failed to setargs[%d]: %s! (%s:%d)\n", static_cast<int>(i),
                      clErrorString(results[i]).c_str(), __FILE__, __LINE__);
                return BDKResultInvalidArgument;
            }
        }
        cl::Event launched;
        cl_int ret = mCommandQueue.enqueueNDRangeKernel(kernel, mOffset, mGlobal, mLocal, nullptr,
                                                        event != nullptr ? event : &launched);
        if (ret != CL_SUCCESS) {
            XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
            return ret;
        }
        mEvents.emplace_back(kernelName, event != nullptr ? *event : std::move(launched));
    } catch (const std::exception& e) {
        XLOGE("clError: %s (%s:%d)\n", e.what(), __FILE__, __LINE__);
        return BDKResultPlatformError;
    }
    return BDKResultSuccess;
}

}  // namespace gpu
