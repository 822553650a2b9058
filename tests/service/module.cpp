// The DLL a holder loads in the end-to-end tests: a copy of it lies in the install dir. It does
// nothing; it only has to be loaded and to show up in the holder's module list.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD VexaModuleMark() { return 0x7E5A; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
