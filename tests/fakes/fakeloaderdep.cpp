// A library that is no system DLL, imported by a variant of the test loader
// (tests/fakes/fakewebview2.cpp built with QM_FAKE_PRIVATE_DEP).
#include <windows.h>

extern "C" __declspec(dllexport) int fakeLoaderDep() { return 7; }
