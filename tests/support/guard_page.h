// Memory that ends right before an inaccessible page: a read or write of one byte past its end
// faults, in every build (the sanitizers need not be on to see it).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class GuardPageBuffer {
public:
    explicit GuardPageBuffer(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mMapped = (bytes + page - 1) / page * page + page;
        void* base = mmap(nullptr, mMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            ADD_FAILURE() << "no mapping of " << mMapped << " bytes";
            mMapped = 0;
            return;
        }
        mBase = static_cast<uint8_t*>(base);
        uint8_t* guard = mBase + mMapped - page;
        if (mprotect(guard, page, PROT_NONE) != 0) ADD_FAILURE() << "the guard page stays accessible";
        mData = guard - bytes;
        mSize = bytes;
    }
    ~GuardPageBuffer() {
        if (mBase != nullptr) munmap(mBase, mMapped);
    }
    GuardPageBuffer(const GuardPageBuffer&) = delete;
    GuardPageBuffer& operator=(const GuardPageBuffer&) = delete;

    uint8_t* data() const { return mData; }
    size_t size() const { return mSize; }

private:
    uint8_t* mBase = nullptr;
    uint8_t* mData = nullptr;
    size_t mMapped = 0;
    size_t mSize = 0;
};
