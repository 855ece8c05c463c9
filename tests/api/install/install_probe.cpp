// The same first program in C++: the header also brings the face rectangle's C++ type.
#include <cstdio>

#include "bremLumetra.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CONFIG GPU_FOLDER\n", argv[0]);
        return 2;
    }
    BLumetraArgCreate arg{};
    arg.pathConfig = argv[1];
    arg.pathGPUProgram = argv[2];
    const BLumetraRect face(10, 20, 109, 139);
    static_assert(sizeof(face) == 16, "the face rectangle keeps its layout");

    void* handle = bremLumetraCreate(&arg);
    if (handle == nullptr) {
        std::fprintf(stderr, "probe: bremLumetraCreate gave no handle\n");
        return 1;
    }
    if (int32_t result = bremLumetraDestroy(handle); result != 0) {
        std::fprintf(stderr, "probe: bremLumetraDestroy = %d\n", static_cast<int>(result));
        return 1;
    }
    const BLumetraVersion* version = bremLumetraGetVersion();
    std::printf("probe version %d.%d.%d.%d\n", version->major, version->minor, version->patch, version->build);
    return 0;
}
