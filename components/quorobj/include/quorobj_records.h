#ifndef QUOROBJ_RECORDS_H_
#define QUOROBJ_RECORDS_H_
/* Fixed-layout records exchanged with the transport component. The transport owns these
 * layouts: it reads and writes them byte for byte (tsAddAccount2, tsClearAccount2, tsAddCA,
 * tsGetCA), so no field may move or change size. Every record is zero-filled by whoever creates it;
 * char fields hold NUL-terminated multibyte text in the process's code page. Only int32_t and char
 * arrays are used, so the layout is the same in 32-bit and 64-bit builds. */

#include <stddef.h>
#include <stdint.h>

/* One trading account of a login, 4980 bytes. */
typedef struct AccInfo {
  int32_t Type; /* 1 stock, 2 futures/options, other values other markets */
  char ID[32];  /* the account identifier (AID) */
  char Key[512];
  char DispID[256]; /* shown as the account's name */
  char SFID[32];
  char UID[256];
  char DispUID[256];
  char Password[256]; /* never filled: stays empty */
  int32_t ChangePassword;
  int32_t Credit;
  char MsgIP[512];
  int32_t MsgPort;
  char MsgID[128];
  char MsgKey[128];
  char MsgName[256];
  int32_t ACCFlag;
  char LoginUID[256];
  int32_t IOrder;
  char SSID[256];
  int32_t ErrCode;
  char ErrDesc[1032]; /* at most 1024 characters */
  char Sales[256];
  int32_t CanHedge; /* 1 by default, 0 for "N", 2 for "X" */
  int32_t reserved; /* always 0 */
  int32_t SettleType;
  int32_t TradeTT7Sign;
  char MsgHTTPIP[512];
} AccInfo;

/* One certificate description of a login, 6320 bytes. Handed to the transport with tsAddCA
 * and filled by it with tsGetCA. */
typedef struct CAInfo {
  int32_t Type;        /* certificate type; matches an account Type */
  int32_t VerifyCA;    /* 1 when orders must be signed */
  char CLSID[128];     /* file name of the plug-in library inside the CADLL folder */
  char InitParam[256]; /* text given to the plug-in object's Init */
  char CAID[512];      /* certificate identifier, given to CASign */
  char CAKey[512];     /* certificate key text, given to CASign and sent in sign checks */
  char Message[4096];
  char InitSignString[256]; /* text signed by the sign check */
  int32_t CAStatus;         /* -1 when the login answer gave none */
  char SSID[548];           /* at most 254 characters; the rest stays zero */
} CAInfo;

#ifdef __cplusplus
#define QUOROBJ_STATIC_ASSERT static_assert
#else
#define QUOROBJ_STATIC_ASSERT _Static_assert
#endif

QUOROBJ_STATIC_ASSERT(sizeof(AccInfo) == 4980, "AccInfo is 4980 bytes");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, Type) == 0, "AccInfo.Type");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, ID) == 4, "AccInfo.ID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, Key) == 36, "AccInfo.Key");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, DispID) == 548, "AccInfo.DispID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, SFID) == 804, "AccInfo.SFID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, UID) == 836, "AccInfo.UID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, DispUID) == 1092, "AccInfo.DispUID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, Password) == 1348, "AccInfo.Password");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, ChangePassword) == 1604, "AccInfo.ChangePassword");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, Credit) == 1608, "AccInfo.Credit");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, MsgIP) == 1612, "AccInfo.MsgIP");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, MsgPort) == 2124, "AccInfo.MsgPort");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, MsgID) == 2128, "AccInfo.MsgID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, MsgKey) == 2256, "AccInfo.MsgKey");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, MsgName) == 2384, "AccInfo.MsgName");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, ACCFlag) == 2640, "AccInfo.ACCFlag");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, LoginUID) == 2644, "AccInfo.LoginUID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, IOrder) == 2900, "AccInfo.IOrder");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, SSID) == 2904, "AccInfo.SSID");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, ErrCode) == 3160, "AccInfo.ErrCode");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, ErrDesc) == 3164, "AccInfo.ErrDesc");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, Sales) == 4196, "AccInfo.Sales");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, CanHedge) == 4452, "AccInfo.CanHedge");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, reserved) == 4456, "AccInfo.reserved");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, SettleType) == 4460, "AccInfo.SettleType");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, TradeTT7Sign) == 4464, "AccInfo.TradeTT7Sign");
QUOROBJ_STATIC_ASSERT(offsetof(AccInfo, MsgHTTPIP) == 4468, "AccInfo.MsgHTTPIP");

QUOROBJ_STATIC_ASSERT(sizeof(CAInfo) == 6320, "CAInfo is 6320 bytes");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, Type) == 0, "CAInfo.Type");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, VerifyCA) == 4, "CAInfo.VerifyCA");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, CLSID) == 8, "CAInfo.CLSID");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, InitParam) == 136, "CAInfo.InitParam");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, CAID) == 392, "CAInfo.CAID");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, CAKey) == 904, "CAInfo.CAKey");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, Message) == 1416, "CAInfo.Message");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, InitSignString) == 5512, "CAInfo.InitSignString");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, CAStatus) == 5768, "CAInfo.CAStatus");
QUOROBJ_STATIC_ASSERT(offsetof(CAInfo, SSID) == 5772, "CAInfo.SSID");

#undef QUOROBJ_STATIC_ASSERT

#endif /* QUOROBJ_RECORDS_H_ */
