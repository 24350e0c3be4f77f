// The C++ runtime's state of exceptions for each thread, kept in the
// program itself. The runtime is linked in statically, and its own copy
// of this state is reached through the dynamic loader's __tls_get_addr,
// which would make the loader one more library that the program needs;
// defined here, it is the program's own thread-local data. The runtime
// reads and writes it through its own record (the exceptions caught, and
// the number not yet caught), for which this is room enough.
namespace {

struct alignas(16) EHGLOBALS {
    void *apv[4];
};

thread_local EHGLOBALS ehGlobals;

}  // namespace

extern "C" void *__cxa_get_globals() noexcept
{
    return &ehGlobals;
}

extern "C" void *__cxa_get_globals_fast() noexcept
{
    return &ehGlobals;
}
