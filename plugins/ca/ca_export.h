#pragma once
// How a plug-in library exports its GetCAPlugin function.
#if defined(_WIN32)
#define OKAPA_CA_EXPORT __declspec(dllexport)
#else
#define OKAPA_CA_EXPORT __attribute__((visibility("default")))
#endif
