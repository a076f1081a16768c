// A pass allocates nothing: this test program counts every allocation made
// through operator new and checks that a pass makes none.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "thinning/pass_fixture.h"
#include "thinning/test_images.h"

namespace {
// Atomic because operator new may be called from any thread. Relaxed order is enough, as the tests
// only take differences of the count.
std::atomic<long> allocations{0};

void* CountedAllocation(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null without having failed, so an empty request asks for one byte and a
    // null result here means out of memory.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return CountedAllocation(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The compiler may call the sized or the unsized form, so both are replaced and hand memory from
// malloc back to free.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// A compiler may drop a new and delete pair whose result goes nowhere; storing the pointer in a
// volatile keeps the allocations real.
std::vector<int>* volatile escaped = nullptr;

TEST(FilterCoreAllocation, TheCounterSeesAllocations) {
    const long before = allocations.load();
    escaped = new std::vector<int>(100);
    delete escaped;
    // One allocation is the vector object and one its buffer of 100 ints; a library may make more,
    // hence at least 2.
    EXPECT_GE(allocations.load() - before, 2);
}

TEST(FilterCoreAllocation, APassAllocatesNothing) {
    std::mt19937 rng(17);
    const reference::BitImage image = thinning_test::RandomBlobs(rng, 333, 120, 1, 0.2);
    std::int32_t processed = 0, stop = 0;
    FilterSpace::ProgressSemaphore updater(1);
    const FilterSpace::RowKernel kernels[] = {nullptr,
                                              FilterSpace::TableRowKernel};  // shipped, table
    for (const FilterSpace::RowKernel kernel : kernels) {
        thinning_test::PassFixture pass(image);
        pass.kernel = kernel;
        pass.record.Processing_Ptr = &processed;
        pass.record.nCoreKillSignal = &stop;
        // Read after the fixture is built, since its buffers are allocated too.
        const long before = allocations.load();
        ASSERT_TRUE(pass.Run(0, 0, 0, 0, &updater));
        ASSERT_TRUE(pass.Run(8, 5, 200, 100, nullptr));
        EXPECT_EQ(allocations.load() - before, 0);
        // The passes removed pixels, so the zero above was not measured on idle runs.
        EXPECT_GT(pass.Slot(), 0);
    }
}

}  // namespace
