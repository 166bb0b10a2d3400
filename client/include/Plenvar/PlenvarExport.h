#pragma once
// What the shared library exports. On Windows the DLL exports and its users
// import (PLENVAR_BUILDING_LIBRARY is set while the library is compiled;
// PLENVAR_STATIC by programs that link the library's code directly); on
// other systems the library hides everything that is not marked.

#if defined(_WIN32)
#if defined(PLENVAR_BUILDING_LIBRARY)
#define PLENVAR_API __declspec(dllexport)
#elif defined(PLENVAR_STATIC)
#define PLENVAR_API
#else
#define PLENVAR_API __declspec(dllimport)
#endif
#else
#define PLENVAR_API __attribute__((visibility("default")))
#endif
