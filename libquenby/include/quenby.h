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

#endif /* QUENBY_H */
