# The builds the tests run in (scripts/common.sh says which folder has which):
#   ORVO_FRAMEWORK_CHECKS  the framework's assertions (jassert, the message-thread checks) and
#                          its leak detector, in an optimised build: JUCE turns them on with
#                          _DEBUG on Linux, whatever the optimisation.
#   ORVO_SANITIZE          "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or
#                          "thread" (ThreadSanitizer), for everything the tree compiles: the
#                          framework, our code and the test plug-ins.
option(ORVO_FRAMEWORK_CHECKS "Framework assertions and leak detector" OFF)
set(ORVO_SANITIZE "" CACHE STRING "Sanitizers for the whole tree: address (with undefined) or thread")
set_property(CACHE ORVO_SANITIZE PROPERTY STRINGS "" address thread)

if(ORVO_SANITIZE STREQUAL "address")
    set(orvo_sanitizer_flags -fsanitize=address,undefined)
elseif(ORVO_SANITIZE STREQUAL "thread")
    set(orvo_sanitizer_flags -fsanitize=thread)
elseif(NOT ORVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORVO_SANITIZE is \"${ORVO_SANITIZE}\"; it must be empty, address or thread")
endif()

if(orvo_sanitizer_flags)
    # Frame pointers keep the reports' stacks whole in optimised code; -O1 is what the
    # sanitizers' own documentation advises; line tables are all the reports read. Both
    # build the instrumented trees much faster.
    add_compile_options(${orvo_sanitizer_flags} -fno-omit-frame-pointer -O1 -g1)
    add_link_options(${orvo_sanitizer_flags})
endif()
