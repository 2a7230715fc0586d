/* The exported interface of libquenby. Every export is extern "C"; texts
   are 8-bit Windows-1251 unless an export says otherwise. */
#ifndef QUENBY_H
#define QUENBY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QUENBY_EXTERN extern "C"
#else
#define QUENBY_EXTERN extern
#endif
#define QUENBY_API QUENBY_EXTERN __attribute__((visibility("default")))

/* Host integration: the function that dispatches the host's pending window
   messages. Long operations call it; without it they only wait. */
typedef void (*QMessagePumpProc)(void);
QUENBY_API void qSetMessagePump(QMessagePumpProc proc);

/* One file or directory of a listing (of a folder to be packed, or of an
   archive's members). The name and the list belong to the handle that gave
   them, until its next listing or its close. */
typedef struct CArchFileEntry {
  int32_t is_file;      /* 0 directory, 1 file */
  const char* name;     /* relative path with "\\" between levels */
  uint32_t stored_size; /* listing of a folder: the file's size; of an archive:
                           the member's stored length; to add from memory:
                           the number of data bytes */
  uint32_t size;        /* the file's size (uncompressed length) */
  uint32_t mode;        /* 0x4000 directory or 0x8000 file, plus permission bits */
  uint32_t modified;    /* seconds since 1970-01-01 UTC */
  uint32_t accessed;    /* seconds since 1970-01-01 UTC */
  uint32_t reserved;    /* 0 in a listing; for CArchExtrListFile, N > 0 takes
                           the member after N earlier ones of the same name */
} CArchFileEntry;

/* Progress of an archive operation: called at the start of each member
   (done 0), after every 16384 bytes and at the member's end; a directory
   gives one call with size 0 and done 0. */
typedef void (*CArchProgressCallback)(void* user_data, const char* name, uint32_t size, uint32_t done);

/* ---- Crypto archives (the CArch family) ----
   Every export returns 0 or a family result code (texts by
   CArchGetErrorString); CArchLastError gives the detail code. */
typedef void* CArchHandle;

/* Main information of an opened archive. */
typedef struct CArchMainInfo {
  uint8_t version;
  uint8_t flags;              /* bit 0 enveloped, bit 1 signed */
  uint32_t dir_count;
  uint32_t file_count;
  uint32_t created;           /* seconds since 1970-01-01 UTC */
  uint32_t comment_length;
  uint32_t envelope_length;
  uint32_t signature_length;
  int32_t priority;           /* 1..5; 3 when not set */
} CArchMainInfo;

/* One signer of an archive's signature block. The texts belong to the
   handle until its next signer listing or its close. */
typedef struct CArchSignerInfo {
  const char* name;
  uint32_t signing_time;      /* seconds since 1970-01-01 UTC */
  const char* signing_time_text;
  const char* digest_algorithm;
  const char* signature_algorithm;
  int32_t valid;              /* 1 the signature checked out, else 0 */
} CArchSignerInfo;

#ifdef __cplusplus
static_assert(sizeof(CArchFileEntry) == 40, "CArchFileEntry layout");
static_assert(sizeof(CArchMainInfo) == 32, "CArchMainInfo layout");
static_assert(sizeof(CArchSignerInfo) == 48, "CArchSignerInfo layout");
#endif

/* Buffer maxima of the family. */
#define CARCH_PATH_MAX 255        /* archive path, characters */
#define CARCH_DIR_MAX 259         /* folder texts, characters */
#define CARCH_NAME_MAX 4096       /* own and recipient names, characters */
#define CARCH_REFERENCE_SIZE 33   /* CArchGetReferens: 32 characters and the zero */
#define CARCH_SERIAL_MAX 128      /* CArchGetEnvelopSN: serial number bytes */
#define CARCH_CERT_MAX 16384      /* DER certificates given or given out */
#define CARCH_CERT_NAME_MAX 512   /* CArchGetCert: subject and issuer texts with the zero */
#define CARCH_OID_MAX 128         /* CArchGetCert: key algorithm tag with the zero */

/* Building. flags: bit 0 enveloped, bit 1 signed. */
QUENBY_API int32_t CArchCreate(CArchHandle* out, int32_t flags, const char* path, const uint8_t* comment,
                               uint32_t comment_length);
QUENBY_API int32_t CArchSetStore(CArchHandle h, const char* host, int32_t port, int32_t lifetime);
/* Id 14 takes the handle of a live store connection (QcHandle), never a
   raw object pointer. */
QUENBY_API int32_t CArchSetParam(CArchHandle h, int32_t id, const void* value, uint32_t length, void* unused);
QUENBY_API int32_t CArchInitCrypt(CArchHandle h, const char* container, const char* own_name);
QUENBY_API int32_t CArchSetRecipients(CArchHandle h, const char* const* names, int32_t count);
QUENBY_API int32_t CArchAddRecipient(CArchHandle h, const char* name);
QUENBY_API int32_t CArchEndRecipient(CArchHandle h);
QUENBY_API int32_t CArchAddCertificate(CArchHandle h, const uint8_t* der, uint32_t length);
QUENBY_API int32_t CArchListDir(CArchHandle h, const char* directory, int32_t recursive, const CArchFileEntry** list,
                                uint32_t* count);
QUENBY_API int32_t CArchAddListFile(CArchHandle h, const CArchFileEntry* entry);
QUENBY_API int32_t CArchAddMemFile(CArchHandle h, const CArchFileEntry* entry, const uint8_t* data);
QUENBY_API int32_t CArchSetPriority(CArchHandle h, int32_t priority);
/* out: CARCH_REFERENCE_SIZE bytes. */
QUENBY_API int32_t CArchGetReferens(CArchHandle h, char* out);
QUENBY_API int32_t CArchRegCallbacker(CArchHandle h, void* user_data, CArchProgressCallback callback);
QUENBY_API int32_t CArchClose(CArchHandle h);

/* Reading. */
QUENBY_API int32_t CArchOpen(CArchHandle* out, uint32_t* flags, const char* path);
QUENBY_API int32_t CArchGetMainInfo(CArchHandle h, CArchMainInfo* info);
QUENBY_API int32_t CArchGetComment(CArchHandle h, const char** text, uint32_t* length);
QUENBY_API int32_t CArchGetEnvelopInfo(CArchHandle h, const char** sender, const char* const** recipients,
                                       uint32_t* count);
/* buffer: CARCH_SERIAL_MAX bytes. */
QUENBY_API int32_t CArchGetEnvelopSN(CArchHandle h, int32_t index, uint8_t* buffer, uint32_t* length);
QUENBY_API int32_t CArchListArchFile(CArchHandle h, const CArchFileEntry** list, uint32_t* count);
QUENBY_API int32_t CArchExtrListFile(CArchHandle h, const CArchFileEntry* entry, const char* directory,
                                     int32_t keep_paths);
/* buffer: the entry's size in bytes. */
QUENBY_API int32_t CArchExtrMemFile(CArchHandle h, const CArchFileEntry* entry, uint8_t* buffer);
QUENBY_API int32_t CArchGetBzLibError(CArchHandle h, int32_t* status);
QUENBY_API int32_t CArchGetSignInfo(CArchHandle h, const CArchSignerInfo** list, uint32_t* count);
QUENBY_API int32_t CArchGetSignInfoEx(CArchHandle h, const CArchSignerInfo** list, uint32_t* count);
/* kind 2 the envelope's, 3 the signature's certificate of `name`, 7 the
   certificate given in cert/cert_length. Each output only when its pointer
   is not null: cert CARCH_CERT_MAX bytes (kinds 2 and 3; cert_length gives
   its length), subject and issuer CARCH_CERT_NAME_MAX, serial
   CARCH_SERIAL_MAX bytes, tag CARCH_OID_MAX; validity start and end as
   two 32-bit words each (seconds since 1970-01-01 UTC, low word first). */
QUENBY_API int32_t CArchGetCert(CArchHandle h, int32_t kind, const char* name, uint8_t* cert, uint32_t* cert_length,
                                char* subject, char* issuer, uint32_t* not_before, uint32_t* not_after,
                                uint8_t* serial, uint32_t* serial_length, char* tag);
QUENBY_API int32_t CArchAddSign(CArchHandle h);
QUENBY_API uint32_t CArchLastError(CArchHandle h);
QUENBY_API int32_t CArchGetErrorString(int32_t code, uint32_t detail, char* buffer, uint32_t size, int32_t english);


/* Records of decoded CMS messages. The library owns every pointer in them;
   they live until the next decode of the same kind by the object that filled
   them, or until that object is freed. Texts are 8-bit (Windows-1251). */
typedef struct CmsRecipientEntry {
  char* subject_name;          /* recipients attribute value i; null when missing */
  char* issuer_name;           /* issuer Name of the recipient's certificate */
  const uint8_t* serial;       /* its serial number */
  int32_t serial_length;
  const uint8_t* encrypted_key; /* the recipient's encrypted content key */
  int32_t encrypted_key_length;
} CmsRecipientEntry;

typedef struct CmsEnvelopInfo {
  int32_t version;
  const char* content_type;
  const char* encryption_algorithm;
  int64_t signing_time;        /* seconds since 1970, UTC */
  char* sender_name;
  char* originator_issuer;
  const uint8_t* originator_serial;
  int32_t originator_serial_length;
  CmsRecipientEntry* recipients; /* recipient_count entries, message order */
  int32_t recipient_count;
} CmsEnvelopInfo;

typedef struct CmsSignerEntry {
  int32_t version;
  char* signer_name;           /* empty when the message names no signer */
  char* issuer_name;
  const uint8_t* serial;
  int32_t serial_length;
  const char* digest_algorithm;
  uint8_t* message_digest;
  int32_t message_digest_length;
  const char* signature_algorithm;
  const uint8_t* signature;
  int32_t signature_length;
  char* signing_time_text;
  uint8_t* signed_attributes;  /* the signed bytes: a DER SET OF Attribute */
  int32_t signed_attributes_length;
  int32_t signing_time;        /* seconds since 1970, UTC; 0 when empty */
  const uint8_t* public_key;   /* set by signature verification, else null */
  int32_t public_key_length;
} CmsSignerEntry;

typedef struct CmsSignInfo {
  int32_t version;
  const char* content_type;
  const uint8_t* content;      /* null when the content is detached */
  int32_t content_length;
  CmsSignerEntry** signers;
  int32_t signer_count;
} CmsSignInfo;

#ifdef __cplusplus
static_assert(sizeof(CmsRecipientEntry) == 48, "CmsRecipientEntry layout");
static_assert(sizeof(CmsEnvelopInfo) == 80, "CmsEnvelopInfo layout");
static_assert(sizeof(CmsSignerEntry) == 128, "CmsSignerEntry layout");
static_assert(sizeof(CmsSignInfo) == 48, "CmsSignInfo layout");
#else
_Static_assert(sizeof(CmsRecipientEntry) == 48, "CmsRecipientEntry layout");
_Static_assert(sizeof(CmsEnvelopInfo) == 80, "CmsEnvelopInfo layout");
_Static_assert(sizeof(CmsSignerEntry) == 128, "CmsSignerEntry layout");
_Static_assert(sizeof(CmsSignInfo) == 48, "CmsSignInfo layout");
#endif

/* ---- CMS signatures, trust, CRLs and key containers ----
   Detached CMS signatures over the caller's data, the decoding of any
   SignedData, the process-wide certificate verifier, CRLs and the user's
   key container. SignedData input is DER (first byte 0x30) or its Base64
   text (first character 'M'). */

/* Settings of a signing or checking call. */
typedef struct CmsSignParams {
  int32_t size;                 /* sizeof(CmsSignParams) */
  int32_t reserved1;            /* 0, not read */
  const char* container;        /* key container ("alice" or "profile://alice") */
  const char* signer_dn;        /* the signer's DN, to find the certificate in
                                   the directory when the container keeps none */
  const char* directory_url;    /* certificate directory, "ldap://host:port" */
  uint32_t directory_lifetime;  /* seconds that directory results stay cached */
  int32_t output_form;          /* 1 Base64 text without line breaks, else DER */
  int32_t reserved2;            /* 0, not read */
} CmsSignParams;

/* Opaque result of CMSSignedInfo. */
typedef void* CmsInfoHandle;
/* A CRL returned by GetCRLEx or GetCRL. */
typedef void* CrlHandle;

#ifdef __cplusplus
static_assert(sizeof(CmsSignParams) == 48, "CmsSignParams layout");
#else
_Static_assert(sizeof(CmsSignParams) == 48, "CmsSignParams layout");
#endif

/* qGetCmsAttribute and qGetRequestTransID: the longest value returned; the
   caller's buffer holds QUENBY_CMS_ATTRIBUTE_SIZE bytes (value and zero).
   A longer value is refused with 2. */
#define QUENBY_CMS_ATTRIBUTE_MAX 1024
#define QUENBY_CMS_ATTRIBUTE_SIZE (QUENBY_CMS_ATTRIBUTE_MAX + 1)

/* Results of CMSMessageSign and CMSMessageAddSign: the bytes and a zero
   byte after them, freed by CMSMessageFreeRes. */
QUENBY_API int32_t CMSMessageSign(const CmsSignParams* params, int32_t count, const uint8_t* const* parts,
                                  const int32_t* lengths, uint8_t** out, int32_t* out_length);
QUENBY_API int32_t CMSMessageAddSign(const CmsSignParams* params, const uint8_t* signed_data, int32_t length,
                                     uint8_t** out, int32_t* out_length);
/* index: the signer, from 0. 0 valid; -10 no such signer; 12 the data
   differ or the SignedData is not detached. */
QUENBY_API int32_t CMSMessageVerifySign(const CmsSignParams* params, int32_t index, const uint8_t* signed_data,
                                        int32_t length, int32_t count, const uint8_t* const* parts,
                                        const int32_t* lengths);
QUENBY_API int32_t CMSMessageFreeRes(void* blob);
/* With data: *handle receives the result. Without data (null, 0): *handle
   holds an opened, signed CArchHandle on entry and the result on return. */
QUENBY_API int32_t CMSSignedInfo(void** handle, const uint8_t* signed_data, int32_t length, CmsSignInfo** info);
QUENBY_API int32_t FreeCMSSignedInfo(CmsInfoHandle handle);

/* mode 0: source is the directory URL of the CRL; mode 1: a file path.
   ext receives the detail code (may be null). */
QUENBY_API int32_t GetCRLEx(CrlHandle* handle, int32_t mode, const char* source, const char* proxy_url,
                            const uint8_t** data, int32_t* length, int32_t* ext);
QUENBY_API int32_t GetCRL(CrlHandle* handle, int32_t mode, const char* source, const uint8_t** data,
                          int32_t* length, int32_t* ext);
QUENBY_API void FreeCRL(CrlHandle handle);
QUENBY_API int32_t SetVerify(const char* container, const void* crl, int32_t length, int32_t check_signature,
                             int32_t* ext);
QUENBY_API int32_t ChkVerify(void);
QUENBY_API int32_t SetPolicies(int32_t selector, const char* const* oids, int32_t count);
QUENBY_API void GetCrtVrf(void** verifier);
/* type: 1 exchange key, 2 signature key. */
QUENBY_API int32_t qGetCrtValidity(const char* container, int32_t type, int64_t* not_before, int64_t* not_after,
                                   void* reserved, int32_t* ext);
/* *length: the buffer's size on entry, the blob's length on return. */
QUENBY_API int32_t qGetCrtRequest(const char* container, int32_t type, void* reserved, uint8_t* buffer,
                                  int32_t* length, int32_t* ext);
QUENBY_API int32_t qSetCrtToCont(const char* container, const uint8_t* certificate, int32_t length, int32_t* ext);
/* buffer: QUENBY_CMS_ATTRIBUTE_SIZE bytes. Only DER input. */
QUENBY_API int32_t qGetCmsAttribute(const uint8_t* signed_data, int32_t length, const char* oid, char* buffer,
                                    int32_t* value_length);
QUENBY_API int32_t qGetRequestTransID(const uint8_t* signed_data, int32_t length, char* buffer);

/* ---- Message stores (the qc family) ----
   Every export returns 0 or a store result code (texts by qcGetErrorString);
   qcGetLastError gives the detail code. Open failures give 1000 plus the
   detail. */
typedef void* QcHandle;

/* One entry of qcList. The name belongs to the handle until its next
   listing or its close. */
typedef struct QcListEntry {
  int32_t is_file;   /* 1 unless a directory */
  const char* name;
  uint32_t size;
  int32_t time;      /* modification time, seconds since 1970-01-01 UTC */
  int32_t mode;      /* 0x4000 directory / 0x8000 file, permission bits */
  int32_t links;
  int32_t priority;  /* 1..5; 3 when not known */
} QcListEntry;

#ifdef __cplusplus
static_assert(sizeof(QcListEntry) == 40, "QcListEntry layout");
#else
_Static_assert(sizeof(QcListEntry) == 40, "QcListEntry layout");
#endif

/* Progress of a copy: direction 1 for the receiving handle, 0 for the
   giving one; done counts the bytes present at the destination. */
typedef void (*QcProgressCallback)(void* user_data, int32_t direction, uint32_t done, uint32_t total,
                                   const char* name);

/* Buffer maxima of the family. */
#define QC_BANNER_SIZE 4096      /* qcOpenRemote banner buffer: the server's name and its zero */
#define QC_NAME_SIZE 4096        /* sender, recipient and signer name buffers */
#define QC_COMMENT_SIZE 128      /* qcGetInfoMessageEx comment buffer */
#define QC_CONFIRM_TEXT_SIZE 260 /* qcCopyMessage text buffer */
#define QC_CONFIRM_MAX 8192      /* a signed confirmation block */
#define QC_PATH_MAX 259          /* folder, container, host and URL texts, characters */
#define QC_DN_MAX 4095           /* the user's distinguished name, characters */

QUENBY_API int32_t qcOpenLocal(QcHandle* out, const char* directory);
QUENBY_API int32_t qcOpenRemote(QcHandle* out, const char* host, const char* port, const char* container,
                                const char* user_dn, int32_t directory, int32_t timeout_s, int32_t idle_s,
                                char* banner, const char* dir_host, int32_t dir_port, int32_t dir_lifetime,
                                int32_t proxy_type, const char* proxy_host, int32_t proxy_port,
                                const char* proxy_user, const char* proxy_password, const char* proxy_exclusions);
QUENBY_API int32_t qcClose(QcHandle h);
QUENBY_API int32_t qcAbort(QcHandle h);
QUENBY_API int32_t qcRegCallback(QcHandle h, void* user_data, QcProgressCallback callback);
QUENBY_API int32_t qcList(QcHandle h, const char* options, const QcListEntry** list, int32_t* count);
QUENBY_API int32_t qcGetInfoMessage(QcHandle h, const char* name, const uint8_t** envelope, int32_t* envelope_length,
                                    const uint8_t** signature, int32_t* signature_length);
/* comment: QC_COMMENT_SIZE bytes. */
QUENBY_API int32_t qcGetInfoMessageEx(QcHandle h, const char* name, const uint8_t** envelope,
                                      int32_t* envelope_length, const uint8_t** signature,
                                      int32_t* signature_length, char* comment);
/* sender and each recipient buffer: QC_NAME_SIZE bytes. */
QUENBY_API int32_t qcGetEnvpInfo(QcHandle h, const uint8_t* block, int32_t length, int64_t* signing_time,
                                 char* sender, char** recipients, int32_t* count);
/* each name buffer: QC_NAME_SIZE bytes. */
QUENBY_API int32_t qcGetSignInfo(QcHandle h, const uint8_t* block, int32_t length, char** names, int64_t** times,
                                 int32_t* count);
QUENBY_API int32_t qcChangeDir(QcHandle h, const char* directory);
QUENBY_API int32_t qcSetParam(QcHandle h, int32_t id, const void* value, int32_t length, int32_t reserved);
QUENBY_API int32_t qcIsRemote(QcHandle h);
QUENBY_API uint32_t qcGetLastError(QcHandle h);
QUENBY_API int32_t qcGetErrorString(int32_t code, uint32_t detail, char* buffer, int32_t size, int32_t english);
/* The destination comes first. text: QC_CONFIRM_TEXT_SIZE bytes. */
QUENBY_API int32_t qcCopyMessage(QcHandle destination, const char* name, QcHandle source, const uint8_t** confirmation,
                                 int32_t* confirmation_length, char* text);
QUENBY_API int32_t qcDelMessage(QcHandle h, const char* name);
QUENBY_API int32_t qcCheckConfirm(const char* signer, const uint8_t* block, int32_t length, const CmsSignInfo** info);
/* ---- end of the qc family ---- */

#endif /* QUENBY_H */
