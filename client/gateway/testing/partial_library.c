/* A stand-in library with the gateway's 56 export names, built once without
   qcSetParam and once without CArchAddSign, for the binding's numbers. */
#define EXPORT __attribute__((visibility("default")))
#ifndef LACKS_CArchAddListFile
/* A build that defines LACKS_CArchAddListFile drops this symbol and nothing else, since each
   export stands under a guard of its own. With no guard defined the library carries all 56 names;
   with one defined it carries 55. */
EXPORT int CArchAddListFile(void) { return 0; }
#endif
#ifndef LACKS_CArchAddSign
/* With LACKS_CArchAddSign defined, a lookup of this name fails while its neighbours still resolve,
   so a test can tell one absent name from a library that did not load at all. */
EXPORT int CArchAddSign(void) { return 0; }
#endif
#ifndef LACKS_CArchClose
EXPORT int CArchClose(void) { return 0; }
#endif
#ifndef LACKS_CArchCreate
EXPORT int CArchCreate(void) { return 0; }
#endif
#ifndef LACKS_CArchExtrListFile
EXPORT int CArchExtrListFile(void) { return 0; }
#endif
#ifndef LACKS_CArchGetComment
EXPORT int CArchGetComment(void) { return 0; }
#endif
#ifndef LACKS_CArchGetEnvelopInfo
EXPORT int CArchGetEnvelopInfo(void) { return 0; }
#endif
#ifndef LACKS_CArchGetReferens
EXPORT int CArchGetReferens(void) { return 0; }
#endif
#ifndef LACKS_CArchGetSignInfo
EXPORT int CArchGetSignInfo(void) { return 0; }
#endif
#ifndef LACKS_CArchInitCrypt
EXPORT int CArchInitCrypt(void) { return 0; }
#endif
#ifndef LACKS_CArchLastError
/* No state is kept between calls, so this returns 0 whatever was called before it. */
EXPORT int CArchLastError(void) { return 0; }
#endif
#ifndef LACKS_CArchListArchFile
EXPORT int CArchListArchFile(void) { return 0; }
#endif
#ifndef LACKS_CArchListDir
EXPORT int CArchListDir(void) { return 0; }
#endif
#ifndef LACKS_CArchOpen
EXPORT int CArchOpen(void) { return 0; }
#endif
#ifndef LACKS_CArchRegCallbacker
EXPORT int CArchRegCallbacker(void) { return 0; }
#endif
#ifndef LACKS_CArchSetRecipients
EXPORT int CArchSetRecipients(void) { return 0; }
#endif
#ifndef LACKS_CArchSetStore
EXPORT int CArchSetStore(void) { return 0; }
#endif
#ifndef LACKS_CArchGetMainInfo
EXPORT int CArchGetMainInfo(void) { return 0; }
#endif
#ifndef LACKS_CArchExtrMemFile
EXPORT int CArchExtrMemFile(void) { return 0; }
#endif
#ifndef LACKS_CMSSignedInfo
/* The file is C, so the exported symbol is the bare function name, without C++ mangling. Compiled
   as C++ it would need extern "C" to be found under this name. */
EXPORT int CMSSignedInfo(void) { return 0; }
#endif
#ifndef LACKS_FreeCMSSignedInfo
/* Guarded apart from CMSSignedInfo, so a build can offer the allocating name without its freeing
   partner, or the reverse. */
EXPORT int FreeCMSSignedInfo(void) { return 0; }
#endif
#ifndef LACKS_CArchGetErrorString
EXPORT int CArchGetErrorString(void) { return 0; }
#endif
#ifndef LACKS_CArchAddMemFile
EXPORT int CArchAddMemFile(void) { return 0; }
#endif
#ifndef LACKS_CMSMessageSign
EXPORT int CMSMessageSign(void) { return 0; }
#endif
#ifndef LACKS_CMSMessageAddSign
/* LACKS_CArchAddSign does not touch this export; the guards match the full name, not a shared
   ending. */
EXPORT int CMSMessageAddSign(void) { return 0; }
#endif
#ifndef LACKS_CMSMessageVerifySign
EXPORT int CMSMessageVerifySign(void) { return 0; }
#endif
#ifndef LACKS_CMSMessageFreeRes
EXPORT int CMSMessageFreeRes(void) { return 0; }
#endif
#ifndef LACKS_GetCRL
EXPORT int GetCRL(void) { return 0; }
#endif
#ifndef LACKS_FreeCRL
EXPORT int FreeCRL(void) { return 0; }
#endif
#ifndef LACKS_ChkVerify
EXPORT int ChkVerify(void) { return 0; }
#endif
#ifndef LACKS_SetVerify
EXPORT int SetVerify(void) { return 0; }
#endif
#ifndef LACKS_CArchSetParam
/* This one stays in the build made without qcSetParam: the two names differ only in their prefix,
   and a lookup must not take one for the other. */
EXPORT int CArchSetParam(void) { return 0; }
#endif
#ifndef LACKS_GetCRLEx
/* GetCRL and GetCRLEx are separate symbols, and leaving out either keeps the other. */
EXPORT int GetCRLEx(void) { return 0; }
#endif
#ifndef LACKS_CArchAddRecipient
EXPORT int CArchAddRecipient(void) { return 0; }
#endif
#ifndef LACKS_CArchEndRecipient
EXPORT int CArchEndRecipient(void) { return 0; }
#endif
#ifndef LACKS_qGetCrtValidity
EXPORT int qGetCrtValidity(void) { return 0; }
#endif
#ifndef LACKS_qGetCrtRequest
EXPORT int qGetCrtRequest(void) { return 0; }
#endif
#ifndef LACKS_qSetCrtToCont
EXPORT int qSetCrtToCont(void) { return 0; }
#endif
#ifndef LACKS_CArchGetBzLibError
EXPORT int CArchGetBzLibError(void) { return 0; }
#endif
#ifndef LACKS_qcOpenLocal
EXPORT int qcOpenLocal(void) { return 0; }
#endif
#ifndef LACKS_qcOpenRemote
EXPORT int qcOpenRemote(void) { return 0; }
#endif
#ifndef LACKS_qcList
EXPORT int qcList(void) { return 0; }
#endif
#ifndef LACKS_qcCopyMessage
EXPORT int qcCopyMessage(void) { return 0; }
#endif
#ifndef LACKS_qcDelMessage
EXPORT int qcDelMessage(void) { return 0; }
#endif
#ifndef LACKS_qcGetInfoMessage
EXPORT int qcGetInfoMessage(void) { return 0; }
#endif
#ifndef LACKS_qcClose
EXPORT int qcClose(void) { return 0; }
#endif
#ifndef LACKS_qcGetEnvpInfo
EXPORT int qcGetEnvpInfo(void) { return 0; }
#endif
#ifndef LACKS_qcGetSignInfo
EXPORT int qcGetSignInfo(void) { return 0; }
#endif
#ifndef LACKS_qcRegCallback
EXPORT int qcRegCallback(void) { return 0; }
#endif
#ifndef LACKS_qcGetLastError
EXPORT int qcGetLastError(void) { return 0; }
#endif
#ifndef LACKS_qcGetErrorString
/* The empty parameter list and int result serve name lookup only. Calling through a pointer of
   another function type is undefined in C, so these bodies are there to be found, not to be used. */
EXPORT int qcGetErrorString(void) { return 0; }
#endif
#ifndef LACKS_qcAbort
EXPORT int qcAbort(void) { return 0; }
#endif
#ifndef LACKS_qcIsRemote
EXPORT int qcIsRemote(void) { return 0; }
#endif
#ifndef LACKS_qcChangeDir
EXPORT int qcChangeDir(void) { return 0; }
#endif
#ifndef LACKS_qcGetInfoMessageEx
EXPORT int qcGetInfoMessageEx(void) { return 0; }
#endif
#ifndef LACKS_qcSetParam
/* With LACKS_qcSetParam defined the last of the names is absent, so a binding that walks them in
   this order resolves 55 before it meets the gap. */
EXPORT int qcSetParam(void) { return 0; }
#endif
