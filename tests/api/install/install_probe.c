/* A camera team's first program, in C: the installed header alone, the installed library, a
 * handle made from a configuration and freed. Prints the version record for the install test. */
#include <stdio.h>

#include "bremLumetra.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s CONFIG GPU_FOLDER\n", argv[0]);
        return 2;
    }
    BLumetraArgCreate arg = {0};
    arg.pathConfig = argv[1];
    arg.pathGPUProgram = argv[2];
    void* handle = bremLumetraCreate(&arg);
    if (handle == NULL) {
        fprintf(stderr, "probe: bremLumetraCreate gave no handle\n");
        return 1;
    }
    int32_t result = bremLumetraDestroy(handle);
    if (result != 0) {
        fprintf(stderr, "probe: bremLumetraDestroy = %d\n", (int)result);
        return 1;
    }
    const BLumetraVersion* version = bremLumetraGetVersion();
    printf("probe version %d.%d.%d.%d\n", (int)version->major, (int)version->minor, (int)version->patch,
           (int)version->build);
    return 0;
}
