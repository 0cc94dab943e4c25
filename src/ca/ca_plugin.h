#pragma once
// The certificate plug-in contract (a public header: plug-in authors build against it) and
// the library's owner of plug-in object references.

#include <memory>
#include <type_traits>

#include "zamotrade/ca_plugin.h"

namespace okapa {

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows a plug-in built the standard way pops its own arguments (__stdcall); a
// call through a table declared otherwise passes the object in a register and leaves the
// stack unbalanced. The convention is part of the member function's type, so a header that
// lost it fails to compile here.
template <class Member>
constexpr bool kIsStdcall = false;
template <class R, class... Args>
constexpr bool kIsStdcall<R (__stdcall ICAPlugin::*)(Args...)> = true;
static_assert(kIsStdcall<decltype(&ICAPlugin::QueryInterface)> &&
                  kIsStdcall<decltype(&ICAPlugin::AddRef)> &&
                  kIsStdcall<decltype(&ICAPlugin::Release)> &&
                  kIsStdcall<decltype(&ICAPlugin::Init)> &&
                  kIsStdcall<decltype(&ICAPlugin::CASign)> &&
                  kIsStdcall<decltype(&ICAPlugin::GetSignError)> &&
                  kIsStdcall<decltype(&ICAPlugin::InfoData)>,
              "certificate plug-in operations must use the __stdcall convention");
#endif

// Owner of one plug-in object reference: releases it when it goes out of scope.
struct CAPluginRelease {
  void operator()(ICAPlugin* plugin) const {
    if (plugin) plugin->Release();
  }
};
using CAPluginPtr = std::unique_ptr<ICAPlugin, CAPluginRelease>;

}  // namespace okapa
