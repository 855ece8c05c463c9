#include "gpu_helper/cl_wrapper.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include "gpu_helper/key_hash.h"
#include "quiver/cv/ximage.h"
#include "quiver/file/xfile.h"
#include "quiver/sys/xproperty.h"
#include "quiver/sys/xscope_timer.h"

namespace gpu {
namespace {

constexpr size_t kKeyPartLength = 20;
constexpr size_t kKeyLength = 3 * kKeyPartLength;

const char* boolText(bool value) { return value ? "true" : "false"; }

// A binding that cannot serve (no library, or an entry point the library lacks) throws; the
// runtime reports it as a GPU failure instead of letting it reach the caller.
template <typename Fn>
int guarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        XLOGE("OpenCL unavailable: %s (%s:%d)\n", e.what(), __FILE__, __LINE__);
        return BDKResultPlatformError;
    }
}

cl::NDRange makeRange(cl_uint dimensions, const size_t* sizes) {
    switch (dimensions) {
        case 1: return cl::NDRange(sizes[0]);
        case 2: return cl::NDRange(sizes[0], sizes[1]);
        case 3: return cl::NDRange(sizes[0], sizes[1], sizes[2]);
        default: return cl::NDRange();
    }
}

}  // namespace

CLWrapper& CLWrapper::get() {
    static CLWrapper wrapper;
    return wrapper;
}

CLWrapper::CLWrapper() : mSymbols(&CLSymbols::get()) {}

CLWrapper::~CLWrapper() {
    // The engine's UnInit releases the runtime; a process that skipped it still gets its
    // objects released, in deinit's order, while the binding is alive. No profiler scope here:
    // at exit the profiler may already be gone.
    XCHECK(!mCommandQueue() && "CLWrapper need to deinit!");
    releaseAll();
}

bool CLWrapper::available() const {
    return !mPlatforms.empty() && !mDevices.empty() && mContext() != nullptr && mCommandQueue() != nullptr &&
           mProgram() != nullptr;
}

int CLWrapper::init(const std::string& folderBinary, const std::string& nameBinary, bool enableProfiling) {
    XScopeTimer timer("CLWrapper::init");
    if (mCommandQueue()) {
        XLOGW("CLWrapper(%s, %s, %s) reset to (%s, %s, %s)!\n", mFolderBinary.c_str(),
              mNameBinaryWithoutFormat.c_str(), boolText(mEnableProfiling), folderBinary.c_str(),
              nameBinary.c_str(), boolText(enableProfiling));
        deinit();
    }
    mFolderBinary = file::getDirectory(folderBinary + "/");
    mNameBinaryWithoutFormat = file::getBaseName(nameBinary);
    XCHECK_RET(sys::isMediaTekPlatform() ^ sys::isQualcommPlatform(), BDKResultPlatformError);
    mIsMediaTek = sys::isMediaTekPlatform();
    XCHECK_RET(!mFolderBinary.empty(), BDKResultInvalidArgument);
    XCHECK_RET(file::isDirectory(mFolderBinary), BDKResultInvalidArgument);
    XCHECK_RET(!mNameBinaryWithoutFormat.empty(), BDKResultInvalidArgument);

    return guarded([&]() -> int {
        // Arm's printf extension: kernel printf output arrives through printCallback.
        static const cl_context_properties kPrintfProperties[] = {
            CL_PRINTF_CALLBACK_ARM, reinterpret_cast<cl_context_properties>(&CLWrapper::printCallback),
            CL_PRINTF_BUFFERSIZE_ARM, 1048576, 0};
        int ret = getPlatform();
        if (ret == BDKResultSuccess) ret = getDevice();
        if (ret == BDKResultSuccess) ret = createContext(mIsMediaTek ? kPrintfProperties : nullptr);
        if (ret == BDKResultSuccess) {
            mEnableProfiling = enableProfiling;
            ret = createCommandQueue(enableProfiling ? CL_QUEUE_PROFILING_ENABLE : 0);
        }
        if (ret != BDKResultSuccess) {
            XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
            return ret;
        }
        return BDKResultSuccess;
    });
}

int CLWrapper::getPlatform() {
    XScopeTimer timer("CLWrapper::getPlatform");
    return cl::Platform::get(&mPlatforms);
}

int CLWrapper::getDevice() {
    XScopeTimer timer("CLWrapper::getDevice");
    XCHECK_RET(!mPlatforms.empty(), BDKResultInvalidArgument);
    // Queried directly: the wrappers' device list reads "no GPU device" as an empty success.
    cl_uint count = 0;
    cl_int ret = gpu::clGetDeviceIDs(mPlatforms[0](), CL_DEVICE_TYPE_GPU, 0, nullptr, &count);
    if (ret != CL_SUCCESS) return ret;
    std::vector<cl_device_id> ids(count);
    ret = gpu::clGetDeviceIDs(mPlatforms[0](), CL_DEVICE_TYPE_GPU, count, ids.data(), nullptr);
    if (ret != CL_SUCCESS) return ret;
    mDevices.clear();
    for (cl_device_id id : ids) mDevices.emplace_back(id, true);
    return CL_SUCCESS;
}

int CLWrapper::createContext(const cl_context_properties* properties) {
    XScopeTimer timer("CLWrapper::createContext");
    XCHECK_RET(!mDevices.empty(), BDKResultInvalidArgument);
    cl_int ret = CL_SUCCESS;
    mContext = cl::Context(mDevices, properties, nullptr, nullptr, &ret);
    XCHECK_RET(ret == CL_SUCCESS, ret);
    return CL_SUCCESS;
}

int CLWrapper::createCommandQueue(cl_command_queue_properties properties) {
    XScopeTimer timer("CLWrapper::createCommandQueue");
    XCHECK_RET(!mDevices.empty(), BDKResultInvalidArgument);
    cl_int ret = CL_SUCCESS;
    mCommandQueue = cl::CommandQueue(mContext, mDevices[0], properties, &ret);
    XCHECK_RET(ret == CL_SUCCESS, ret);
    return CL_SUCCESS;
}

void CL_CALLBACK CLWrapper::printCallback(const char* buffer, size_t length, size_t /*final*/, void* /*userData*/) {
    printf("%.*s", static_cast<int>(length), buffer);
}

int CLWrapper::deinit() {
    XScopeTimer timer("CLWrapper::deinit");
    releaseAll();
    return BDKResultSuccess;
}

void CLWrapper::releaseAll() {
    mOffset = cl::NDRange();
    mGlobal = cl::NDRange();
    mLocal = cl::NDRange();
    mKeyBinary.clear();
    mKeyKernel.clear();
    mKeyDevice.clear();
    mStringKey.clear();
    mStringBinary.clear();
    mStringKernel.clear();
    mEvents.clear();
    mKernels.clear();
    mProgram = cl::Program();
    mCommandQueue = cl::CommandQueue();
    mContext = cl::Context();
    while (!mDevices.empty()) mDevices.pop_back();
    mPlatforms.clear();
}

int CLWrapper::dumpSupportedImageFormats(cl_mem_object_type type, cl_mem_flags flags) {
    XCHECK_RET(mContext(), BDKResultPlatformError);
    return guarded([&]() -> int {
        std::vector<cl::ImageFormat> formats;
        cl_int ret = mContext.getSupportedImageFormats(flags, type, &formats);
        if (ret != CL_SUCCESS) {
            XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
            return ret;
        }
        std::set<std::string> orders;
        std::set<std::string> dataTypes;
        for (const cl::ImageFormat& format : formats) {
            auto order = channelOrderNames.find(format.image_channel_order);
            if (order != channelOrderNames.end()) orders.insert(order->second);
            auto dataType = channelDataTypeNames.find(format.image_channel_data_type);
            if (dataType != channelDataTypeNames.end()) dataTypes.insert(dataType->second);
        }
        XLOGI("OpenCL supported channel order:\n");
        for (const std::string& name : orders) XLOGI("     %s\n", name.c_str());
        XLOGI("OpenCL supported channel data type:\n");
        for (const std::string& name : dataTypes) XLOGI("     %s\n", name.c_str());
        return BDKResultSuccess;
    });
}

int CLWrapper::dumpDeviceInfo() {
    XCHECK_RET(!mDevices.empty(), BDKResultPlatformError);
    return guarded([&]() -> int {
        std::string extensions;
        cl_int ret = mDevices[0].getInfo(CL_DEVICE_EXTENSIONS, &extensions);
        if (ret != CL_SUCCESS) {
            XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
            return ret;
        }
        XLOGI("OpenCL supported printf: %s\n", boolText(extensions.find("printf") != std::string::npos));
        return BDKResultSuccess;
    });
}

// ---------------------------------------------------------------------------------------------
// Program build and the cache of compiled programs

std::string CLWrapper::keyPartOf(const std::string& bytes) { return formatKeyPart(keyHash64(bytes)); }

int CLWrapper::build(const std::string& kernelString, const std::string& optionsCompile) {
    XScopeTimer timer("CLWrapper::build");
    XCHECK_RET(mCommandQueue(), BDKResultPlatformError);
    XCHECK_RET(!kernelString.empty(), BDKResultInvalidArgument);
    XCHECK_RET(!optionsCompile.empty(), BDKResultInvalidArgument);
    XCHECK_RET(!mFolderBinary.empty(), BDKResultInvalidArgument);
    XCHECK_RET(file::isDirectory(mFolderBinary), BDKResultInvalidArgument);
    XCHECK_RET(!mNameBinaryWithoutFormat.empty(), BDKResultInvalidArgument);
    mStringKernel = kernelString;

    return guarded([&]() -> int {
        bool ok = false;
        if (loadCheckKey(mStringKey) == BDKResultSuccess) checkLoadKey(mStringKey, ok);
        if (ok) {
            int retBuildProgram = buildProgram(optionsCompile);
            if (retBuildProgram == CL_SUCCESS) return BDKResultSuccess;
            // A binary the driver no longer builds is as stale as a changed key.
            XLOGW("cached program failed to build (%s), compiling from text\n",
                  clErrorString(retBuildProgram).c_str());
        }
        int retCreateProgram = createProgramWithKernelString(kernelString);
        XCHECK_RET(retCreateProgram == CL_SUCCESS, retCreateProgram);
        int retBuildProgram = buildProgram(optionsCompile);
        XCHECK_RET(retBuildProgram == CL_SUCCESS, retBuildProgram);
        int retSaveBinAndKey = storeBinAndKey();
        XCHECK_RET(retSaveBinAndKey == BDKResultSuccess, retSaveBinAndKey);
        return BDKResultSuccess;
    });
}

int CLWrapper::loadCheckKey(std::string& keyText) {
    XScopeTimer timer("CLWrapper::loadCheckKey");
    return readCacheFile(".key", keyText);
}

int CLWrapper::readCacheFile(const char* extension, std::string& bytes) {
    XCHECK_RET(!mFolderBinary.empty(), BDKResultInvalidArgument);
    XCHECK_RET(!mNameBinaryWithoutFormat.empty(), BDKResultInvalidArgument);
    const std::string path = mFolderBinary + mNameBinaryWithoutFormat + extension;
    if (!file::exists(path)) {  // a cache not made yet: no log
        bytes.clear();
        return BDKResultFileError;
    }
    int retLoadBuffer = file::read(path, bytes);
    XCHECK_RET(retLoadBuffer == BDKResultSuccess, retLoadBuffer);
    return BDKResultSuccess;
}

void CLWrapper::checkLoadKey(const std::string& keyText, bool& ok) {
    XScopeTimer timer("CLWrapper::checkLoadKey");
    ok = false;
    if (keyText.size() != kKeyLength) return;
    const std::string storedDevice = keyText.substr(0, kKeyPartLength);
    const std::string storedKernel = keyText.substr(kKeyPartLength, kKeyPartLength);
    const std::string storedBinary = keyText.substr(2 * kKeyPartLength, kKeyPartLength);
    XLOGD("CLWrapper: key verification(1/5)\n");

    if (getDeviceKey(mKeyDevice) != BDKResultSuccess || mKeyDevice != storedDevice) return;
    XLOGD("CLWrapper: key verification(2/5)\n");
    if (getKernelKey(mKeyKernel) != BDKResultSuccess || mKeyKernel != storedKernel) return;
    XLOGD("CLWrapper: key verification(3/5)\n");
    if (getBinaryKey(mKeyBinary) != BDKResultSuccess || mKeyBinary != storedBinary) return;
    XLOGD("CLWrapper: key verification(4/5)\n");

    // One binary for the device list: refused when the context spans several devices.
    cl::Program::Binaries binaries{std::vector<unsigned char>(mStringBinary.begin(), mStringBinary.end())};
    cl_int ret = CL_SUCCESS;
    mProgram = cl::Program(mContext, mDevices, binaries, nullptr, &ret);
    if (ret != CL_SUCCESS) {
        XLOGW("clError: %s\n", clErrorString(ret).c_str());
        return;
    }
    ok = true;
    XLOGD("CLWrapper: key verification(5/5)!\n");
}

int CLWrapper::reportBuildFailure(cl_int error) {
    XLOGE("clError: %s\n", clErrorString(error).c_str());
    std::string log;
    cl_int retLog = mDevices.empty() ? CL_INVALID_DEVICE
                                     : mProgram.getBuildInfo(mDevices[0], CL_PROGRAM_BUILD_LOG, &log);
    if (retLog != CL_SUCCESS) {
        XLOGE("clError: %s\n", clErrorString(retLog).c_str());
        return retLog;
    }
    XLOGE("cl build log: %s\n", log.c_str());
    return error;
}

int CLWrapper::buildProgram(const std::string& options) {
    XScopeTimer timer("CLWrapper::buildProgram");
    cl_int ret = gpu::clBuildProgram(mProgram(), 0, nullptr, options.c_str(), nullptr, nullptr);
    if (ret == CL_SUCCESS) return CL_SUCCESS;
    return reportBuildFailure(ret);
}

int CLWrapper::createProgramWithKernelString(const std::string& kernelString) {
    XScopeTimer timer("CLWrapper::createProgramWithKernelString");
    cl_int ret = CL_SUCCESS;
    mProgram = cl::Program(mContext, kernelString, true, &ret);
    if (ret == CL_SUCCESS) return CL_SUCCESS;
    return reportBuildFailure(ret);
}

int CLWrapper::storeBinAndKey() {
    XScopeTimer timer("CLWrapper::storeBinAndKey");
    XCHECK_RET(!mFolderBinary.empty(), BDKResultInvalidArgument);
    XCHECK_RET(!mNameBinaryWithoutFormat.empty(), BDKResultInvalidArgument);
    XCHECK_RET(!mStringKernel.empty(), BDKResultInvalidArgument);

    timer.lap("bin");
    std::vector<std::string> binaries;
    cl_int ret = queryBinaries(binaries);
    // An empty first binary counts as none: nothing worth caching, and no reason to fail.
    if (ret != CL_SUCCESS || binaries.empty()) {
        XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
        return ret;
    }

    int retSaveBin = file::write(binaries[0], mFolderBinary + mNameBinaryWithoutFormat + ".bin");
    XCHECK_RET(retSaveBin == BDKResultSuccess, retSaveBin);

    timer.lap("key");
    int retGetDeviceKey = getDeviceKey(mKeyDevice);
    XCHECK_RET(retGetDeviceKey == BDKResultSuccess, retGetDeviceKey);
    mKeyKernel = keyPartOf(mStringKernel);
    mKeyBinary = keyPartOf(binaries[0]);
    int retSaveKey = file::write(mKeyDevice + mKeyKernel + mKeyBinary, mFolderBinary + mNameBinaryWithoutFormat + ".key");
    XCHECK_RET(retSaveKey == BDKResultSuccess, retSaveKey);
    return BDKResultSuccess;
}

cl_int CLWrapper::queryBinaries(std::vector<std::string>& binaries) {
    binaries.clear();
    size_t sizesBytes = 0;
    cl_int ret = gpu::clGetProgramInfo(mProgram(), CL_PROGRAM_BINARY_SIZES, 0, nullptr, &sizesBytes);
    std::vector<size_t> sizes(sizesBytes / sizeof(size_t));
    if (ret != CL_SUCCESS || sizes.empty()) return ret;
    ret = gpu::clGetProgramInfo(mProgram(), CL_PROGRAM_BINARY_SIZES, sizes.size() * sizeof(size_t), sizes.data(),
                                nullptr);
    if (ret != CL_SUCCESS || sizes[0] == 0) return ret;
    std::vector<std::string> bytes(sizes.size());
    std::vector<unsigned char*> pointers(sizes.size(), nullptr);  // null: a binary not wanted
    for (size_t i = 0; i < sizes.size(); ++i) {
        bytes[i].resize(sizes[i]);
        if (sizes[i] > 0) pointers[i] = reinterpret_cast<unsigned char*>(&bytes[i][0]);
    }
    ret = gpu::clGetProgramInfo(mProgram(), CL_PROGRAM_BINARIES, pointers.size() * sizeof(unsigned char*),
                                pointers.data(), nullptr);
    if (ret == CL_SUCCESS) binaries = std::move(bytes);
    return ret;
}

int CLWrapper::getDeviceKey(std::string& out) {
    std::string name, vendor, version;
    int retGetName = getDeviceName(name);
    XCHECK_RET(retGetName == BDKResultSuccess, retGetName);
    int retGetVendor = getDeviceVendor(vendor);
    XCHECK_RET(retGetVendor == BDKResultSuccess, retGetVendor);
    int retGetVersion = getDeviceVersion(version);
    XCHECK_RET(retGetVersion == BDKResultSuccess, retGetVersion);
    out = keyPartOf(name + vendor + version);
    return BDKResultSuccess;
}

int CLWrapper::queryDeviceText(cl_device_info what, std::string& out) {
    XCHECK_RET(!mDevices.empty(), BDKResultInvalidArgument);
    cl_int ret = mDevices[0].getInfo(what, &out);
    if (ret != CL_SUCCESS) {
        XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
        return ret;
    }
    return CL_SUCCESS;
}

int CLWrapper::getDeviceName(std::string& out) { return queryDeviceText(CL_DEVICE_NAME, out); }
int CLWrapper::getDeviceVendor(std::string& out) { return queryDeviceText(CL_DEVICE_VENDOR, out); }
int CLWrapper::getDeviceVersion(std::string& out) { return queryDeviceText(CL_DEVICE_VERSION, out); }

int CLWrapper::getKernelKey(std::string& out) {
    XCHECK_RET(!mStringKernel.empty(), BDKResultInvalidArgument);
    out = keyPartOf(mStringKernel);
    return BDKResultSuccess;
}

int CLWrapper::getBinaryKey(std::string& out) {
    int retRead = readCacheFile(".bin", mStringBinary);
    if (retRead != BDKResultSuccess) return retRead;
    XCHECK_RET(!mStringBinary.empty(), BDKResultFileError);
    out = keyPartOf(mStringBinary);
    return BDKResultSuccess;
}

// ---------------------------------------------------------------------------------------------
// Kernels, launches, profiling

int CLWrapper::createKernels() {
    XScopeTimer timer("CLWrapper::createKernels");
    XCHECK_RET(mProgram(), BDKResultPlatformError);
    return guarded([&]() -> int {
        std::vector<cl::Kernel> kernels;
        cl_int ret = mProgram.createKernels(&kernels);
        if (ret != CL_SUCCESS) {
            XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
            return ret;
        }
        mKernels.clear();
        for (cl::Kernel& kernel : kernels) {
            std::string name;
            ret = kernel.getInfo(CL_KERNEL_FUNCTION_NAME, &name);
            XCHECK_RET(ret == CL_SUCCESS, ret);
            mKernels[name] = std::move(kernel);
        }
        return BDKResultSuccess;
    });
}

int CLWrapper::getKernel(cl::Kernel& out, const std::string& name) {
    auto found = mKernels.find(name);
    if (found == mKernels.end()) {
        XLOGE("failed to find kernel[%s]! (%s:%d)\n", name.c_str(), __FILE__, __LINE__);
        return BDKResultInvalidArgument;
    }
    out = found->second;
    return BDKResultSuccess;
}

CLWrapper& CLWrapper::setNDRange(cl::NDRange global, cl::NDRange local, cl::NDRange offset) {
    std::lock_guard<std::mutex> lock(mLaunchMutex);
    storeNDRange(global, local, offset);
    return *this;
}

void CLWrapper::storeNDRange(const cl::NDRange& global, const cl::NDRange& local, const cl::NDRange& offset) {
    assert(global.dimensions() > 0);
    assert(global.dimensions() == local.dimensions());
    assert(global.dimensions() == offset.dimensions());
    const cl_uint dimensions = static_cast<cl_uint>(global.dimensions());
    size_t globalSizes[3] = {};
    size_t localSizes[3] = {};
    for (cl_uint i = 0; i < dimensions && i < 3; ++i) {
        const size_t l = local[i] == 0 ? 1 : local[i];
        localSizes[i] = l;
        globalSizes[i] = (global[i] + l - 1) / l * l;
    }
    mLocal = makeRange(dimensions, localSizes);
    mGlobal = makeRange(dimensions, globalSizes);
    mOffset = offset;
}

int CLWrapper::finish() {
    XCHECK_RET(mCommandQueue(), BDKResultPlatformError);
    return guarded([&]() -> int {
        // Taken before the wait, so every launch taken has ended when it returns; the times of a
        // launch another thread enqueues meanwhile are not there yet and wait for a later finish.
        Launches launched = takeLaunches();
        cl_int ret = mCommandQueue.finish();
        if (ret != CL_SUCCESS) {
            restoreLaunches(launched);
            XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
            return ret;
        }
        int retClearAndSyncEvents = reportLaunches(launched);
        XCHECK_RET(retClearAndSyncEvents == BDKResultSuccess, retClearAndSyncEvents);
        return BDKResultSuccess;
    });
}

int CLWrapper::clearAndSyncEvents() {
    Launches launched = takeLaunches();
    return reportLaunches(launched);
}

CLWrapper::Launches CLWrapper::takeLaunches() {
    std::lock_guard<std::mutex> lock(mLaunchMutex);
    Launches taken;
    taken.swap(mEvents);
    return taken;
}

void CLWrapper::restoreLaunches(Launches& launches) {
    std::lock_guard<std::mutex> lock(mLaunchMutex);
    launches.insert(launches.end(), std::make_move_iterator(mEvents.begin()), std::make_move_iterator(mEvents.end()));
    mEvents.swap(launches);
    launches.clear();
}

int CLWrapper::reportLaunches(Launches& launches) {
    if (!mEnableProfiling) {
        launches.clear();
        return BDKResultSuccess;
    }
    static const cl_profiling_info kTimes[4] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
                                                CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END};
    for (const auto& launch : launches) {
        double ms[4] = {};
        for (int i = 0; i < 4; ++i) {
            cl_ulong nanoseconds = 0;
            cl_int ret = launch.second.getProfilingInfo(kTimes[i], &nanoseconds);
            if (ret != CL_SUCCESS) {
                XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
                // Dropped all the same: kept, the same failing event would fail every later finish.
                launches.clear();
                return ret;
            }
            ms[i] = static_cast<double>(nanoseconds) / 1000000;
        }
        XLOGI("cl profiling => (enqueue)%.3f, (:submit)%.3f, (:start)%.3f, (:end)%.3f ms => [%s]\n", ms[0],
              ms[1] - ms[0], ms[2] - ms[1], ms[3] - ms[2], launch.first.c_str());
    }
    launches.clear();
    return BDKResultSuccess;
}

// ---------------------------------------------------------------------------------------------
// Image buffers and row pitches

int CLWrapper::handleCLBuffer(cl::Buffer& out, const cv::XImage& src) {
    XCHECK_RET(src.isValid(), BDKResultInvalidArgument);
    XCHECK_RET(src.fd[0] > 0, BDKResultInvalidArgument);
    XCHECK_RET(mContext(), BDKResultPlatformError);
    // The Arm import maps the descriptor from its start.
    if (mIsMediaTek) XCHECK_RET(src.offset[0] == 0, BDKResultInvalidArgument);
    return guarded([&]() -> int { return importPlane(out, src); });
}

int CLWrapper::importPlane(cl::Buffer& out, const cv::XImage& src) {
    const size_t size = static_cast<size_t>(static_cast<int64_t>(src.stride[0]) * static_cast<int64_t>(src.height));
    cl_int error = CL_SUCCESS;
    cl_mem memory = nullptr;
    if (mIsMediaTek) {
        const cl_import_properties_arm properties[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM,
                                                       CL_IMPORT_DMA_BUF_DATA_CONSISTENCY_WITH_HOST_ARM, 0, 0};
        int fd = src.fd[0];
        memory = gpu::clImportMemoryARM(mContext(), CL_MEM_READ_WRITE, properties, &fd, size, &error);
    } else {
        // The record goes to the driver as raw bytes: no stale padding.
        cl_mem_ion_host_ptr ion;
        std::memset(&ion, 0, sizeof(ion));
        ion.ext_host_ptr.allocation_type = CL_MEM_ION_HOST_PTR_QCOM;
        ion.ext_host_ptr.host_cache_policy = CL_MEM_HOST_IOCOHERENT_QCOM;
        ion.ion_filedesc = src.fd[0];
        ion.ion_hostptr = src.data[0];
        memory = gpu::clCreateBuffer(mContext(), CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR | CL_MEM_EXT_HOST_PTR_QCOM,
                                     size, &ion, &error);
    }
    if (!sys::reportCheck(memory != nullptr, "handleCLBuffer", __FILE__, __LINE__)) return BDKResultPlatformError;
    cl::Buffer imported(memory);  // takes the reference the runtime handed out
    if (error != CL_SUCCESS) {
        XLOGE("clError: %s (%s:%d)\n", clErrorString(error).c_str(), __FILE__, __LINE__);
        return BDKResultPlatformError;
    }
    out = std::move(imported);
    return BDKResultSuccess;
}

size_t CLWrapper::getImageRowPitch(int width, int height, cl_image_format format) {
    if (width < 1 || height < 1 || mDevices.empty()) return 0;
    try {
        return queryRowPitch(width, height, format);
    } catch (const std::exception& e) {
        XLOGE("OpenCL unavailable: %s (%s:%d)\n", e.what(), __FILE__, __LINE__);
        return 0;
    }
}

size_t CLWrapper::queryRowPitch(int width, int height, const cl_image_format& format) {
    const size_t pixelSize = pixelSizeOf(format);
    if (mIsMediaTek) {
        cl_uint alignment = 0;
        cl_int ret = mDevices[0].getInfo(CL_DEVICE_IMAGE_PITCH_ALIGNMENT, &alignment);
        if (ret == CL_SUCCESS && alignment != 0 && pixelSize != 0) {
            const int64_t a = alignment;
            return static_cast<size_t>((width + a - 1) / a * a) * pixelSize;
        }
        if (ret != CL_SUCCESS && alignment != 0) {
            XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
        } else {
            XLOGE("clError: failed to get cl_image_desc::image_row_pitch! (%s:%d)\n", __FILE__, __LINE__);
        }
        return 0;
    }
    size_t pitch = 0;
    cl_int ret = gpu::clGetDeviceImageInfoQCOM(mDevices[0](), width, height, &format, CL_IMAGE_ROW_PITCH,
                                               sizeof(pitch), &pitch, nullptr);
    if (ret != CL_SUCCESS) {
        XLOGE("clError: %s (%s:%d)\n", clErrorString(ret).c_str(), __FILE__, __LINE__);
        return 0;
    }
    // A pitch shorter than the row would make rows overlap.
    if (pixelSize == 0 || pitch < static_cast<size_t>(width) * pixelSize) {
        XLOGE("clError: failed to get cl_image_desc::image_row_pitch! (%s:%d)\n", __FILE__, __LINE__);
        return 0;
    }
    return pitch;
}

}  // namespace gpu
