// The second start of tests/app/single_instance_test.cpp, a GUI program as the launcher is:
// it decides as the launcher's start does, before it has any window, and ends with 0 when
// it leaves and 1 when it would go on to start.
#include <windows.h>

#include "app/detail/single_instance.hpp"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return zorvanel::acquire_single_instance() ? 1 : 0; }
