#pragma once
// For the test programs on the sound server only (include in one file of the program). Let through:
// allocations made under libasound (ALSA loads and unloads its plugins' libraries, whose own
// allocations then look leaked) and under libportaudio (the result of the audio thread of a stream
// whose server went away: that stream is never closed, so nobody collects it). Full stacks are
// unwound so that the suppressions see those frames.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libasound.so\nleak:libportaudio.so\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
