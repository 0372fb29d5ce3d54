// Where the module's C++ hands control back to the interpreter: the one place
// a C++ exception becomes a Python one, and nothing else gets past.
#pragma once

#include <new>

#include "frame/python.h"
#include "frame/ref.h"

namespace ostrel {

// Runs `body`, which reports a failure by throwing Raised, and returns its
// result, or `failed` with an exception set: an allocation of ours that
// throws becomes a MemoryError. On glibc, anything else that comes through a
// call python() does not wrap is handled as python() handles it: the forced
// unwind that ends a thread is parked here, so it never reaches the
// interpreter's frames (or a noexcept one of ours); any other exception ends
// the process.
template <class R, class F>
R at_boundary(R failed, F&& body) noexcept {
    try {
        return body();
    } catch (const Raised&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
#ifdef OSTREL_FORCED_UNWIND
    catch (...) {
        unexpected_unwind();
    }
#endif
    return failed;
}

// Names what start-up is doing, for the error raised in place of the
// interpreter's generic one when a call fails without setting an exception
// (raise_failed, ref.h); the name outside it is restored when it ends.
class Step {
public:
    explicit Step(const char* name) noexcept;
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    void now(const char* name) noexcept;

private:
    const char* outer_;
};

}  // namespace ostrel
