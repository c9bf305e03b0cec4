// Loaded by the dynamic-library tests: two exported symbols and nothing else.
extern "C" __attribute__((visibility("default"))) int QfTestLibraryAnswer() { return 42; }
extern "C"
{
__attribute__((visibility("default"))) int QfTestLibraryValue = 7;
}
