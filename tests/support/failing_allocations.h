// Allocations made to fail, for the code that runs when memory runs short,
// which no real condition of a test reaches reliably. Linked into the unit
// tests alone: it stands in front of the C library's malloc(), and passes
// every call through while no failure is armed. A sanitizer's allocator
// cannot be stood in front of: there nothing is armed, and Possible() says
// so.
#ifndef UPLINKD_TEST_FAILING_ALLOCATIONS_H
#define UPLINKD_TEST_FAILING_ALLOCATIONS_H

// While it lives, every malloc() of the thread that made it answers NULL
// with errno ENOMEM.
class FailingAllocations
{
  public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;
    // False where this build's allocator is a sanitizer's.
    static bool Possible();
    int refused = 0; // the malloc() calls answered NULL
};

#endif
