// What a test expects of a failure: a fault of the layer's own, or a failed
// call's errno value.
#ifndef VORBIK_TESTS_FAILURE_H
#define VORBIK_TESTS_FAILURE_H

#include "plan/plan.h"

#include <ostream>

struct WHY {
    FAULT fault;
    int err;

    WHY(FAULT faultIn) : fault(faultIn), err(0) {}
    WHY(int errIn) : fault(FAULT::SYSTEM), err(errIn) {}
};

inline bool operator==(const FAILURE &failure, const WHY &why)
{
    return failure.fault == why.fault && (why.fault != FAULT::SYSTEM || failure.err == why.err);
}

inline std::ostream &operator<<(std::ostream &os, const FAILURE &failure)
{
    return os << "fault " << static_cast<int>(failure.fault) << ", errno " << failure.err << " (" << failure.text()
              << ")";
}

inline std::ostream &operator<<(std::ostream &os, const WHY &why)
{
    return os << "fault " << static_cast<int>(why.fault) << ", errno " << why.err;
}

#endif
