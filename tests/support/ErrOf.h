#pragma once
// The number of the ComError a call raises (0 when it raises none), for tests
// that check the error a VB-style member gives.
#include "platform/runtime/ComError.h"

namespace fiscora::test {

template <class Fn>
long ErrOf(Fn&& fn) {
    try {
        fn();
    } catch (const ComError& e) {
        return e.Number();
    }
    return 0;
}

} // namespace fiscora::test
