// Creating the filter when memory runs out: a failure the input pin's construction reports is
// the filter's failure, and the object the class factory then deletes leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "filter/filter.h"

namespace {

// While set, every non-throwing array allocation of this program fails, as it would when memory
// runs out: the pin's copy of its name is the only one the filter's constructor makes.
std::atomic<bool> g_failArrayAllocations{false};

}  // namespace

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    if (g_failArrayAllocations) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

namespace {

TEST(FilterCreation, AFailedInputPinFailsTheFilter) {
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    g_failArrayAllocations = true;
    CUnknown *object = CFilter::CreateInstance(nullptr, &hr);
    g_failArrayAllocations = false;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // What the class factory does with an object whose construction failed.
    delete object;
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST(FilterCreation, AnEarlierValueInTheResultIsOverwrittenOnSuccess) {
    HRESULT hr = E_FAIL;
    CUnknown *object = CFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(hr, S_OK);
    delete object;
}

}  // namespace
