// A faulty C++ extension of another build: loaded with ctypes in a child
// process and called from a Python callback of a module call, so that its
// exception crosses the interpreter into the caller's frame.
#include <dlfcn.h>
#include <stdexcept>
#include <string>

typedef void (*set_string_fn)(void*, const char*);

namespace {

struct Tagged {
    virtual ~Tagged() = default;
    int tag = 7;
};

// std::exception as a second base, away from the object's start.
struct SecondBase : Tagged, std::logic_error {
    explicit SecondBase(const char* message) : std::logic_error(message) {}
};

}  // namespace

extern "C" void throw_from_extension(const char* kind, const char* message, int set_error) {
    if (set_error) {
        // As an extension might before throwing by mistake: a Python
        // exception set as the C++ one leaves (called through ctypes.PyDLL).
        auto set_string = reinterpret_cast<set_string_fn>(dlsym(RTLD_DEFAULT, "PyErr_SetString"));
        void** type = static_cast<void**>(dlsym(RTLD_DEFAULT, "PyExc_ValueError"));
        if (set_string && type) set_string(*type, "set before the throw");
    }
    const std::string k = kind;
    if (k == "runtime_error") throw std::runtime_error(message);
    if (k == "second_base") throw SecondBase(message);
    throw 42;
}
