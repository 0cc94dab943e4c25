#pragma once
// The object a certificate plug-in library hands out through its exported "GetCAPlugin"
// function. The plug-in is a separate module built by someone else, so this header is a
// binary contract: the order of the virtual functions below is the order of the entries
// in the object's table of virtual functions, and only C types cross the boundary.
//
// Rules for a plug-in author:
// - Derive from ICAPlugin (or lay out an equivalent table) and override every function;
//   declare no other virtual function before them and no virtual destructor (it would
//   take table entries).
// - Every function of the object uses the calling convention of the standard reference-
//   counting interface it starts with: __stdcall on 32-bit Windows (the object's pointer is
//   pushed as the first argument and the callee pops the arguments), the platform's default
//   elsewhere. ZAMOTRADE_CA_CALL names it: write it in every override, e.g.
//     unsigned long ZAMOTRADE_CA_CALL Release() override;
//   A 32-bit compiler refuses an override that leaves it out. An object made by a compiler's
//   usual interface tools (whose methods are __stdcall) therefore fits this table as it is.
// - Texts are NUL-terminated multibyte text in the process's code page.
// - CASign stores in *signature a text allocated with the C runtime's malloc; the caller
//   releases it with free once it has copied it, whatever CASign answered. On Windows the
//   plug-in must therefore allocate from the C runtime DLL the caller uses (msvcrt.dll, the
//   runtime of mingw-w64 programs), not from a private static runtime.
// - GetSignError writes its message into the caller's buffer: at most messageSize - 1
//   bytes and a terminating NUL. A longer message is cut.
// - The object counts its references; the caller releases it with Release when done.
//
// Table entries (0-based):
//   0 QueryInterface, 1 AddRef, 2 Release   reference counting; only Release is called
//   3 Init                                  non-zero = success
//   4, 5                                    unused, kept so the positions after them hold
//   6 CASign                                non-zero = success
//   7 GetSignError                          non-zero = message and code are valid
//   8                                       unused
//   9 InfoData                              non-zero = success
//
// Thread safety is up to the plug-in; the system uses one object from one thread at a time.
//
// The library exports, with C linkage and the platform's default calling convention,
//   int GetCAPlugin(ICAPlugin** object);
// which stores a new object (one reference, the caller's) in *object and answers non-zero, or
// answers 0. The file is looked for in the CADLL folder beside the trading library, under the
// plain file name the broker's login answer gives; the library loads it with that folder as
// the current directory, so libraries it needs may lie beside it.

#if defined(_WIN32) && !defined(_WIN64)
#define ZAMOTRADE_CA_CALL __stdcall
#else
#define ZAMOTRADE_CA_CALL
#endif

class ICAPlugin {
 public:
  // 0-2: reference counting. iid points at a 16-byte interface identifier.
  virtual long ZAMOTRADE_CA_CALL QueryInterface(const void* iid, void** object) = 0;
  virtual unsigned long ZAMOTRADE_CA_CALL AddRef() = 0;
  virtual unsigned long ZAMOTRADE_CA_CALL Release() = 0;

  // 3: prepares the plug-in with the certificate's InitParam text.
  virtual int ZAMOTRADE_CA_CALL Init(const char* initParam) = 0;

  // 4, 5: not called.
  virtual int ZAMOTRADE_CA_CALL Reserved4() = 0;
  virtual int ZAMOTRADE_CA_CALL Reserved5() = 0;

  // 6: signs text with the certificate caId / caKey. On success *signature receives a
  // malloc'ed NUL-terminated signature text (see the rules above).
  virtual int ZAMOTRADE_CA_CALL CASign(const char* caId, const char* caKey, const char* text,
                                       char** signature) = 0;

  // 7: the reason of the last refused CASign: message into message[0..messageSize), code
  // into *code.
  virtual int ZAMOTRADE_CA_CALL GetSignError(char* message, int messageSize, int* code) = 0;

  // 8: not called.
  virtual int ZAMOTRADE_CA_CALL Reserved8() = 0;

  // 9: hands the plug-in an info record (4108 bytes: an int32 kind, then a char area).
  virtual int ZAMOTRADE_CA_CALL InfoData(void* info) = 0;

 protected:
  // Lifetime is the plug-in's business: callers Release, they never delete.
  ~ICAPlugin() = default;
};
