#pragma once
// The certificate plug-in contract (a public header: plug-in authors build against it) and
// the library's owner of plug-in object references.

#include <memory>

#include "zamotrade/ca_plugin.h"

namespace okapa {

// Owner of one plug-in object reference: releases it when it goes out of scope.
struct CAPluginRelease {
  void operator()(ICAPlugin* plugin) const {
    if (plugin) plugin->Release();
  }
};
using CAPluginPtr = std::unique_ptr<ICAPlugin, CAPluginRelease>;

}  // namespace okapa
