// Faults mended in mmtniti, and the tests that guard them. Each has its test beside the behaviour
// it breaks; a mended fault without one gets its test here.
//
// Audio buffer
//   moving a view into a buffer adopted the view's bytes; assignment from an overlapping view
//     AudioBufferFormat.ViewsShareAndCopiesOwn, the assigned and moved views (audiobuffer_test.cpp)
//
// Compression
//   levels outside zlib's range were taken as the default instead of refused
//     CompressionTest.LevelsOutsideTheLibraryRangeAreRefused (compression_test.cpp)
//   without a test: out-of-memory at set-up, and the float overflow of the bound (an input near
//   4 GiB); neither can be brought about in a unit test
//
// Shared pointers
//   without a test: the owning-base check asked for the destructor of an incomplete type that is
//   only copied (a compile error under clang)
