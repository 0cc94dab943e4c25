#pragma once
// The question the login parse asks about each account: may it use this interface at all.
// The permit controller answers it from the broker's permit list; tests answer it from a
// table.

class IPermitCheck {
 public:
  virtual ~IPermitCheck() = default;
  // Non-zero when checking is switched on; when it is off every account may be used.
  virtual int IsEnabled() = 0;
  // Non-zero when the account (its identifier and type code: 1 stock, 2 futures and
  // options, 3 Hong Kong) may be used; always non-zero while checking is off.
  virtual int IsPermitted(const char* aid, int type) = 0;
};
