#include "failing_allocations.h"

#include <errno.h>
#include <pthread.h>
#include <stddef.h>

#include <atomic>

// AddressSanitizer brings its own malloc(), which this one would hide.
#if defined(__SANITIZE_ADDRESS__)
#define UPLINKD_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPLINKD_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace
{

std::atomic<FailingAllocations *> armed{nullptr};
pthread_t armed_thread;

} // namespace

FailingAllocations::FailingAllocations()
{
    armed_thread = pthread_self();
    if (Possible())
        armed.store(this);
}

FailingAllocations::~FailingAllocations()
{
    armed.store(nullptr);
}

#ifdef UPLINKD_SANITIZER_ALLOCATOR

bool FailingAllocations::Possible()
{
    return false;
}

#else

bool FailingAllocations::Possible()
{
    return true;
}

// The C library's own allocator, under the name it also exports.
extern "C" void *__libc_malloc(size_t size);

extern "C" void *malloc(size_t size) noexcept
{
    FailingAllocations *f = armed.load();
    if (f != nullptr && pthread_equal(pthread_self(), armed_thread)) {
        f->refused++;
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

#endif
