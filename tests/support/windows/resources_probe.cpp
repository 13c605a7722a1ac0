// A GUI program that carries the resources of the launcher's Windows executable and does
// nothing: tests/app/windows_resources_test.cpp reads them back from its file.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
