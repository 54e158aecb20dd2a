#pragma once

#include <juce_events/juce_events.h>

namespace orvo::test
{
/** Lets a test create the application object inside the test runner. The framework expects
    that object only in a standalone application, which it recognises by the factory its
    start-up macro installs (its constructor asserts that); while this lives, a factory that
    is never called stands in. */
class ScopedStandaloneApplication
{
public:
    ScopedStandaloneApplication() noexcept      { juce::JUCEApplicationBase::createInstance = neverCalled; }
    ~ScopedStandaloneApplication()              { juce::JUCEApplicationBase::createInstance = previous; }

private:
    static juce::JUCEApplicationBase* neverCalled()     { jassertfalse; return nullptr; }

    const juce::JUCEApplicationBase::CreateInstanceFunction previous = juce::JUCEApplicationBase::createInstance;

    JUCE_DECLARE_NON_COPYABLE (ScopedStandaloneApplication)
};
} // namespace orvo::test
