# Warnings for the project's own code (not for the JUCE modules).
add_library(orvo_warnings INTERFACE)
target_link_libraries(orvo_warnings INTERFACE juce::juce_recommended_warning_flags)
# GCC 12 warns falsely from juce_ListenerList.h.
target_compile_options(orvo_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
