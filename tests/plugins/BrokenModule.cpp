// A shared library laid out and exported like a VST3 module, for testing what a scan survives.
// The host opens it, calls ModuleEntry, then asks GetPluginFactory for the factory: that is
// where it fails, in the way ORVO_BROKEN_MODULE_FAILURE (set per target) chooses:
//   crash - writes through a null pointer (the process dies of SIGSEGV),
//   hang  - never returns,
//   exit  - ends the process with status 3.
// It links nothing of JUCE and never returns a factory.

#include <chrono>
#include <thread>

#include <unistd.h>

#define ORVO_MODULE_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
enum class Failure
{
    crash,
    hang,
    exit
};

constexpr auto failure = Failure::ORVO_BROKEN_MODULE_FAILURE;

// A real fault is the point: not undefined behaviour for a sanitizer to report.
__attribute__ ((no_sanitize ("undefined"))) void fail()
{
    switch (failure)
    {
        case Failure::crash:
        {
            // Both volatile: the compiler may neither assume the null nor drop the store.
            volatile int* volatile target = nullptr;
            *target = 1;
            break;
        }

        case Failure::hang:
            for (;;)
                std::this_thread::sleep_for (std::chrono::hours (1));

        case Failure::exit:
            _exit (3);
    }
}
} // namespace

ORVO_MODULE_EXPORT bool ModuleEntry (void*)
{
    return true;
}

ORVO_MODULE_EXPORT bool ModuleExit()
{
    return true;
}

ORVO_MODULE_EXPORT void* GetPluginFactory()
{
    fail();
    return nullptr;
}
