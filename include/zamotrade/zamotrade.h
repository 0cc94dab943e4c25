#pragma once
// The Okapa trading API: what a customer's program includes.

#include <string>

#if defined(_WIN32)
#if defined(OKAPA_BUILDING_LIBRARY)
#define ZAMOTRADE_API __declspec(dllexport)
#else
#define ZAMOTRADE_API __declspec(dllimport)
#endif
#else
#define ZAMOTRADE_API __attribute__((visibility("default")))
#endif

// A caller's sink for events: asynchronous results, pushed trade data and notices.
// Called on the library's delivery thread, one event at a time, in posting order.
class IZamoTradeNotify {
 public:
  virtual int OnNotify(long nEventID, const std::string& sData) = 0;

 protected:
  virtual ~IZamoTradeNotify() = default;
};
