/* Binary interface of libbrem_Lumetra.so: ten functions with C linkage and their records.
 *
 * Every record is a plain structure in the caller's memory (little-endian, 64-bit pointers,
 * natural alignment); the sizes and offsets below are fixed and checked at compile time, in C
 * and in C++. A handle is the opaque address returned by bremLumetraCreate. Calling order:
 * Create, Init, any number of Process (GetParam after a Process), UnInit, Destroy; SetDebugLevel,
 * SetParam, GetParam and Abort at any time on a live handle, GetVersion at any time.
 *
 * Threads. One handle must not be used from two threads at once. Different handles:
 *  - Process may run on several handles at the same time, one thread each, once every one of
 *    them has been initialised: each output holds the same bytes as when its photo is processed
 *    alone. The handles share one GPU queue and one inference runtime, so their work takes
 *    turns there and a call may wait for the other handle's GPU work.
 *  - Create, Destroy, GetParam, SetParam, Abort and GetVersion touch nothing another handle
 *    uses: they may run while other handles process. So may SetDebugLevel, whose one level is
 *    the whole process's.
 *  - Init and UnInit must not run while a call on any other handle runs: the GPU runtime, the
 *    thread pools and the dump settings are the process's; any Init rebuilds the GPU runtime and
 *    resets the dump settings for every handle, any UnInit releases the GPU runtime for every
 *    handle. After one handle's UnInit, until any handle is initialised again, a Process on the
 *    others that refines the photo (any strategy but None, night or day) fails with
 *    BDKResultPlatformError (6; dst holds the copy of srcFull). One that ends before that (no
 *    face, a size check, a side switched off, a strategy of None) returns what it would have
 *    returned otherwise: 0, or the lighting library's own code. */
#ifndef BREM_LUMETRA_H
#define BREM_LUMETRA_H

#include <stddef.h>
#include <stdint.h>

#include "quiver/cv/brem_image.h"

#ifdef __cplusplus
/* C++ callers see the face rectangle of the foundation library itself, with its operations. */
#include "quiver/cv/xrect.h"
#define BLUMETRA_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
/* The same layout for C callers. */
typedef struct BLumetraRect {
    int32_t left; /* inclusive bounds */
    int32_t top;
    int32_t right;
    int32_t bottom;
} BLumetraRect;
#define BLUMETRA_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BLUMETRA_API __attribute__((visibility("default")))

/* Argument of Create. The library writes pathGPUProgram: when it is null or not a folder it
 * becomes the constant text "/data/vendor/camera/". */
typedef struct BLumetraArgCreate {
    int32_t levelDebug;         /* logged only; the level is set by bremLumetraSetDebugLevel */
    const char* pathConfig;     /* JSON configuration file; required */
    const char* pathGPUProgram; /* folder of the compiled GPU program cache */
    void* mempool;              /* memory-pool handle; stored, passed to no allocation */
} BLumetraArgCreate;

/* Argument of Init. */
typedef struct BLumetraArgInit {
    const char* pathDump;   /* folder for debug dumps; required */
    const char* prefixDump; /* file-name prefix of the dumps; null: a generated one */
} BLumetraArgInit;

/* One image argument: the image record, then 8 bytes the library never reads. */
typedef struct BLumetraImage {
    bremImage image;
    uint8_t reserved[8];
} BLumetraImage;

typedef struct BLumetraFaces {
    const BLumetraRect* face;  /* facenum rectangles in the coordinates of srcSmall */
    int32_t facenum;           /* 0 or less: no face */
    const int32_t* faceRolls;  /* facenum roll angles in degrees */
} BLumetraFaces;

typedef struct BLumetraArgProcessIn {
    BLumetraImage srcSmall;   /* small copy, format 4100, 14-bit values */
    BLumetraImage srcFull;    /* full photo, format 4100, 14-bit values */
    BLumetraImage maskPerson; /* format 9 */
    BLumetraImage maskSkin;   /* format 9 */
    BLumetraFaces faces;
    int32_t luxindex;
    int32_t rotationOfDevice; /* logged and dumped only */
    int32_t isSunset;         /* scene flags: true when greater than 0 */
    int32_t isIndoors;
    int32_t isInMarket;
    int32_t styleTone;        /* 1: the Ostrel Natural style */
} BLumetraArgProcessIn;

enum BLumetraMode {
    BLumetraModeUnknown = 0,
    BLumetraModeNight = 1,
    BLumetraModeSoftLighting = 2,
    BLumetraModeBackLighting = 3,
};

typedef struct BLumetraArgProcessOut {
    BLumetraImage dst; /* format 4100, the size of srcFull; receives the result */
    int32_t mode;      /* a BLumetraMode, written only when a pipeline ran */
} BLumetraArgProcessOut;

typedef struct BLumetraVersion {
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t build;
    const char* textVersion;
    const char* textBuild;
} BLumetraVersion;

/* Null on failure (the reason is logged). */
BLUMETRA_API void* bremLumetraCreate(BLumetraArgCreate* pArg);
/* The log level is process-wide: shared by every handle. */
BLUMETRA_API int32_t bremLumetraSetDebugLevel(void* handle, int32_t level);
/* Accepted and ignored. */
BLUMETRA_API int32_t bremLumetraSetParam(void* handle, int32_t id, void* pValue);
/* id 0: 1 or 0 after a day pipeline with measured faces (all clear enough, or not), else -1. */
BLUMETRA_API int32_t bremLumetraGetParam(void* handle, int32_t id, int32_t* pValue);
BLUMETRA_API int32_t bremLumetraInit(void* handle, const BLumetraArgInit* pArg);
/* Returns BDKResultSuccess (0) when dst holds the result, or the photo as captured when nothing
 * was to be done: strategy None (mode 0), or no face, srcFull smaller than srcSmall or over the
 * size limit, the side switched off (mode left as it was). Otherwise: BDKResultInvalidArgument
 * (3) for a bad argument or image, BDKResultUnsupported (4), BDKResultNoMemory (5),
 * BDKResultPlatformError (6: GPU, inference runtime, memory pool, or no Init),
 * BDKResultFileError (18), or a vendor library's own code passed through unchanged (the lighting
 * library may refuse a face with 202, say); once srcFull is copied into dst, a failure leaves dst
 * holding that copy or what the pipeline wrote before failing. dst must have srcFull's size,
 * format and row stride (3 otherwise). */
BLUMETRA_API int32_t bremLumetraProcess(void* handle, const BLumetraArgProcessIn* pArgProcessIn,
                                        BLumetraArgProcessOut* pArgProcessOut);
/* Not supported: 4. */
BLUMETRA_API int32_t bremLumetraAbort(void* handle);
BLUMETRA_API int32_t bremLumetraUnInit(void* handle);
BLUMETRA_API int32_t bremLumetraDestroy(void* handle);
BLUMETRA_API const BLumetraVersion* bremLumetraGetVersion(void);

#ifdef __cplusplus
}
#endif

BLUMETRA_STATIC_ASSERT(sizeof(bremImage) == 112, "bremImage is 112 bytes");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraRect) == 16, "BLumetraRect is 16 bytes");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraArgCreate) == 32, "BLumetraArgCreate is 32 bytes");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgCreate, pathConfig) == 8, "pathConfig at 8");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgCreate, pathGPUProgram) == 16, "pathGPUProgram at 16");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgCreate, mempool) == 24, "mempool at 24");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraArgInit) == 16, "BLumetraArgInit is 16 bytes");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgInit, prefixDump) == 8, "prefixDump at 8");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraImage) == 120, "BLumetraImage is 120 bytes");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraFaces) == 24, "BLumetraFaces is 24 bytes");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraFaces, facenum) == 8, "facenum at 8");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraFaces, faceRolls) == 16, "faceRolls at 16");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraArgProcessIn) == 528, "BLumetraArgProcessIn is 528 bytes");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, srcFull) == 120, "srcFull at 120");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, maskPerson) == 240, "maskPerson at 240");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, maskSkin) == 360, "maskSkin at 360");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, faces) == 480, "faces at 480");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, luxindex) == 504, "luxindex at 504");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, rotationOfDevice) == 508, "rotationOfDevice at 508");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, isSunset) == 512, "isSunset at 512");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, isIndoors) == 516, "isIndoors at 516");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, isInMarket) == 520, "isInMarket at 520");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessIn, styleTone) == 524, "styleTone at 524");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraArgProcessOut) == 128, "BLumetraArgProcessOut is 128 bytes");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraArgProcessOut, mode) == 120, "mode at 120");
BLUMETRA_STATIC_ASSERT(sizeof(BLumetraVersion) == 32, "BLumetraVersion is 32 bytes");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraVersion, textVersion) == 16, "textVersion at 16");
BLUMETRA_STATIC_ASSERT(offsetof(BLumetraVersion, textBuild) == 24, "textBuild at 24");

#undef BLUMETRA_STATIC_ASSERT

#endif /* BREM_LUMETRA_H */
