/* The binary interface of the cryptographic provider module (lib/softcsp.so):
 * its 25 entry points, the numbers they take and the records they fill.
 * Plain C, shared by the provider and by every program that loads it.
 *
 * Conventions: every entry point returns non-zero on success and zero on
 * failure; the reason of a failure is the calling thread's last provider
 * error, read with provider parameter CSP_PP_LAST_ERROR (context may be 0).
 * Handles are 32-bit, 0 meaning none. Records that carry an address keep
 * their field order with natural 64-bit widths: use sizeof, never a
 * hand-written size. */
#ifndef PLATFORM_CSP_INTERFACE_H
#define PLATFORM_CSP_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t csp_prov_t; /* context */
typedef uint32_t csp_key_t;  /* key (session key, key pair or public key) */
typedef uint32_t csp_hash_t; /* hash or keyed hash */
typedef uint32_t csp_alg_t;  /* algorithm id */
typedef int32_t csp_bool_t;  /* non-zero: success */

/* ---- Context flags (CPAcquireContext) ---- */
#define CSP_VERIFY_CONTEXT 0xF0000000u /* no container: digests, checks, public keys */
#define CSP_NEW_KEYSET 0x00000008u     /* create the named container when missing */
#define CSP_ALLOW_NEW_KEYS 0x01000000u /* accepted and ignored: keys may always be made */

/* Container names: "profile://NAME" or "NAME", where NAME is 1 to 64 of
 * [A-Za-z0-9_.-] not beginning with "."; an optional "?sn=HEX" (64 hex
 * digits) makes the key with that identifier this context's current key of
 * its kind and turns off nothing else. No name with flags 0: the default
 * container. The container root is the environment variable
 * CSP_ROOT_ENV when set, else the user-hive value CSP_SETTINGS_ROOT_VALUE
 * under CSP_SETTINGS_KEY, else $HOME/.local/share/velkor-csp. */
#define CSP_PROFILE_PREFIX "profile://"
#define CSP_SERIAL_MARK "sn="
#define CSP_ROOT_ENV "PELMORA_CSP_ROOT"
#define CSP_SETTINGS_KEY "Software\\Velkor\\CSP"
#define CSP_SETTINGS_ROOT_VALUE "Container Root"
#define CSP_SETTINGS_DEFAULT_VALUE "Default Container" /* default container name, else "default" */
#define CSP_REGISTRY_KEY "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Velkor CSP"
#define CSP_REGISTRY_PATH_VALUE "Image Path"

/* ---- Algorithm ids ---- */
#define CSP_ALG_STREEBOG_256 0x801Du  /* GOST R 34.11-2012, 256-bit digest */
#define CSP_ALG_HMAC_STREEBOG 0x801Fu /* HMAC-Streebog-256 keyed with a session key */
#define CSP_ALG_KUZNYECHIK 0x681Fu    /* 256-bit session key, CFB mode, random IV */
#define CSP_ALG_GOST_SIGN 0xAA3Au     /* GOST R 34.10-2012 256-bit signature key pair */
#define CSP_ALG_GOST_EXCHANGE 0xA045u /* GOST R 34.10-2012 256-bit exchange key pair */

/* Key specifications (CPGetUserKey, CPSignHash; also accepted by CPGenKey). */
#define CSP_AT_KEYEXCHANGE 1u
#define CSP_AT_SIGNATURE 2u

/* CPGenKey flags. */
#define CSP_EXPORTABLE 0x00000001u

/* Object identifiers of the algorithm list (long names of list records). */
#define CSP_OID_DIGEST "1.3.6.1.4.1.32473.1.2.1"     /* Streebog-256, the system's own OID */
#define CSP_OID_DIGEST_STD "1.2.643.7.1.1.2.2"       /* Streebog-256, standard OID */
#define CSP_OID_SIGNATURE "1.3.6.1.4.1.32473.1.2.2"  /* signature with Streebog-256 */
#define CSP_OID_SIGN_KEY "1.3.6.1.4.1.32473.1.5.8"   /* signature key algorithm */
#define CSP_OID_EXCHANGE_KEY "1.3.6.1.4.1.32473.1.4.4" /* exchange key algorithm */

/* ---- Sizes ---- */
#define CSP_HASH_LEN 32u      /* digest and keyed-hash value */
#define CSP_KEY_ID_LEN 32u    /* key identifier; key parameter 52 is set with exactly this many bytes */
#define CSP_SIGNATURE_LEN 64u /* s then r, each 32 bytes big-endian */
#define CSP_PUBLIC_BLOB_LEN 66u /* 04 40, X and Y little-endian: a certificate's subjectPublicKey bits */
#define CSP_SIMPLE_BLOB_LEN 160u
#define CSP_REQUEST_BLOB_LEN 170u
#define CSP_IV_LEN 16u

/* ---- Provider parameters (CPGetProvParam / CPSetProvParam) ---- */
#define CSP_PP_VERSION 5u        /* 32-bit version word */
#define CSP_PP_ENUMALGS 22u      /* list of csp_alg_record */
#define CSP_PP_ENUMKEYS 45u      /* list of csp_key_record: the container's key pairs */
#define CSP_PP_ENUM_EXCHANGE 51u /* list of csp_cert_record: exchange keys with a certificate */
#define CSP_PP_ENUM_SIGNATURE 52u /* list of csp_cert_record: signature keys with a certificate */
#define CSP_PP_LAST_ERROR 55u    /* 32-bit last error of the calling thread; context may be 0 */
#define CSP_PP_ENUM_CONTAINERS 57u /* next container name (NUL-terminated); a context starts at the first */
#define CSP_PP_CONTAINER 6u      /* this context's container name */
#define CSP_PP_DROP_PENDING 49u  /* set: remove the pending key whose identifier (32 bytes) is given */

/* Flags of list parameters: CSP_ENUM_FIRST restarts a list, 0 continues.
 * A list ends at the first failing call (last error CSP_ERROR_NO_MORE_ITEMS);
 * a call with no buffer reports the record size and still advances. */
#define CSP_ENUM_FIRST 1u

#define CSP_PROVIDER_VERSION 0x0200u

/* List 22: one record per algorithm; the long name of a digest is its OID text. */
typedef struct csp_alg_record {
  uint32_t alg_id;       /* word 0 */
  uint32_t default_bits;
  uint32_t min_bits;
  uint32_t max_bits;
  uint32_t protocols;
  uint32_t name_len;     /* with the NUL */
  char name[20];
  uint32_t long_name_len; /* with the NUL */
  char long_name[40];    /* offset 48 */
} csp_alg_record;

/* Key kinds (word 1 of key and certificate records) are the key pair
 * algorithm ids. Key status (word 3). */
#define CSP_KEY_STATUS_READY 0u   /* a certificate is attached */
#define CSP_KEY_STATUS_PENDING 1u /* made for a request, no certificate yet */

/* List 45: one record per key pair of the container. */
typedef struct csp_key_record {
  uint32_t key;            /* word 0: key handle, the same CPGetUserKey gives for that key */
  uint32_t kind;           /* word 1: CSP_ALG_GOST_SIGN or CSP_ALG_GOST_EXCHANGE */
  uint32_t alg_id;         /* word 2: same as kind */
  uint32_t status;         /* word 3: CSP_KEY_STATUS_* */
  uint32_t is_current;     /* word 4: non-zero for a current key of this context */
  uint32_t reserved5;
  uint32_t key_id_len;     /* word 6: CSP_KEY_ID_LEN */
  const uint8_t* key_id;   /* word 7: the key identifier, valid while the context lives */
  uint32_t cert_len;       /* word 8: length of the attached certificate */
  uint32_t ca_cert_len;    /* word 9: length of the attached CA certificate */
  uint32_t has_certificate; /* word 10 */
  uint32_t reserved11;
} csp_key_record;

/* Certificate states (word 6 of certificate records); 0 and 3 are not usable. */
#define CSP_CERT_STATE_NONE 0u
#define CSP_CERT_STATE_NOT_YET_VALID 1u
#define CSP_CERT_STATE_VALID 2u
#define CSP_CERT_STATE_EXPIRED 3u

/* Lists 51 and 52: one record per key of that kind carrying a certificate. */
typedef struct csp_cert_record {
  uint32_t key;        /* word 0: key handle */
  uint32_t kind;       /* word 1: matches word 1 of csp_key_record */
  uint32_t alg_id;     /* word 2 */
  uint32_t status;     /* word 3 */
  uint32_t cert_len;   /* word 4 */
  uint32_t reserved5;
  uint32_t state;      /* word 6: CSP_CERT_STATE_* at the time of the call */
  uint32_t reserved7;
  uint8_t key_id[32];  /* words 8 to 15: the key identifier */
  uint32_t reserved[4];
} csp_cert_record;

/* ---- Key parameters (CPGetKeyParam / CPSetKeyParam) ---- */
#define CSP_KP_IV 1u           /* session key IV (16 bytes); setting it restarts the cipher */
#define CSP_KP_MODE 4u         /* 32-bit cipher mode: CSP_MODE_CFB */
#define CSP_KP_ALGID 7u        /* 32-bit algorithm id */
#define CSP_KP_KEYLEN 9u       /* 32-bit key length in bits */
#define CSP_KP_CERTIFICATE 26u /* DER certificate; setting refuses one for another key */
#define CSP_KP_KEY_ID 52u      /* identifier; setting switches the current key of that kind */
#define CSP_KP_MAKE_CURRENT 67u /* set, no data: this key becomes the current one of its kind */
#define CSP_KP_CA_CERTIFICATE 68u /* DER CA certificate kept with the key */
#define CSP_KP_NOT_BEFORE 104u /* "YYYYMMDDHHMMSSZ" and a NUL (16 bytes) */
#define CSP_KP_NOT_AFTER 105u  /* the same for the end of validity */
#define CSP_KP_SUBJECT 107u    /* "C=..;O=..;CN=.." in Windows-1251 with a NUL */
#define CSP_MODE_CFB 4u

/* ---- Key blobs (CPExportKey / CPImportKey) ---- */
#define CSP_SIMPLEBLOB 1u  /* session key wrapped for a public key */
#define CSP_PUBLICKEYBLOB 6u /* CSP_PUBLIC_BLOB_LEN bytes, no header */
#define CSP_REQUESTBLOB 53u /* public key of a new key pair signed by the wrapping key */
#define CSP_BLOB_VERSION 0x20u

/* ---- Hash parameters ---- */
#define CSP_HP_ALGID 1u
#define CSP_HP_HASHVAL 2u /* the value; reading or setting it ends the hash */
#define CSP_HP_HASHSIZE 4u
#define CSP_HP_SIGNED_MESSAGE 20u  /* a DER CMS SignedData, its length read from its own header */
#define CSP_HP_ATTRIBUTE_OID 23u   /* dotted OID text of a signed attribute, with a NUL */
#define CSP_HP_ATTRIBUTE_SIZE 24u  /* 32-bit size of that attribute's first value (first signer) */
#define CSP_HP_ATTRIBUTE_VALUE 25u /* the content octets of that value */
#define CSP_ATTRIBUTE_OID_MAX 256u
#define CSP_HP_EMBED_LENGTH 28u /* 32-bit length of the data a signed message embeds */
#define CSP_HP_EMBED_DATA 29u   /* that data (set after its length) */
#define CSP_EMBED_DATA_MAX 65536u

/* ---- CPSignHash flags ---- */
#define CSP_SIGN_EMBED_DATA 0x80000u /* a DER SignedData embedding the hash's data */

/* ---- Errors (last error values) ---- */
#define CSP_ERROR_INVALID_HANDLE 6u
#define CSP_ERROR_INVALID_PARAMETER 87u
#define CSP_ERROR_MORE_DATA 234u
#define CSP_ERROR_NO_MORE_ITEMS 259u
#define CSP_E_BAD_UID 0x80090001u
#define CSP_E_BAD_HASH 0x80090002u
#define CSP_E_BAD_KEY 0x80090003u
#define CSP_E_BAD_LEN 0x80090004u
#define CSP_E_BAD_DATA 0x80090005u
#define CSP_E_BAD_SIGNATURE 0x80090006u
#define CSP_E_BAD_ALGID 0x80090008u
#define CSP_E_BAD_FLAGS 0x80090009u
#define CSP_E_BAD_TYPE 0x8009000Au
#define CSP_E_BAD_KEY_STATE 0x8009000Bu
#define CSP_E_BAD_HASH_STATE 0x8009000Cu
#define CSP_E_NO_KEY 0x8009000Du
#define CSP_E_NO_MEMORY 0x8009000Eu
#define CSP_E_EXISTS 0x8009000Fu
#define CSP_E_PERM 0x80090010u
#define CSP_E_NOT_FOUND 0x80090011u
#define CSP_E_BAD_KEYSET 0x80090016u
#define CSP_E_KEYSET_NOT_DEF 0x80090019u
#define CSP_E_BAD_KEYSET_PARAM 0x8009001Fu
#define CSP_E_FAIL 0x80090020u
#define CSP_E_NOT_SUPPORTED 0x80090029u

/* ---- Entry points ---- */
#define CSP_EXPORT __attribute__((visibility("default")))

CSP_EXPORT csp_bool_t CPAcquireContext(csp_prov_t* prov, const char* container, uint32_t flags, const void* table);
CSP_EXPORT csp_bool_t CPGetProvParam(csp_prov_t prov, uint32_t param, uint8_t* data, uint32_t* len, uint32_t flags);
CSP_EXPORT csp_bool_t CPReleaseContext(csp_prov_t prov, uint32_t flags);
CSP_EXPORT csp_bool_t CPSetProvParam(csp_prov_t prov, uint32_t param, const uint8_t* data, uint32_t flags);
CSP_EXPORT csp_bool_t CPDeriveKey(csp_prov_t prov, csp_alg_t alg, csp_hash_t base, uint32_t flags, csp_key_t* key);
CSP_EXPORT csp_bool_t CPDestroyKey(csp_prov_t prov, csp_key_t key);
CSP_EXPORT csp_bool_t CPDuplicateKey(csp_prov_t prov, csp_key_t key, uint32_t* reserved, uint32_t flags,
                                     csp_key_t* copy);
CSP_EXPORT csp_bool_t CPExportKey(csp_prov_t prov, csp_key_t key, csp_key_t wrap_key, uint32_t blob_type,
                                  uint32_t flags, uint8_t* data, uint32_t* len);
CSP_EXPORT csp_bool_t CPGenKey(csp_prov_t prov, csp_alg_t alg, uint32_t flags, csp_key_t* key);
CSP_EXPORT csp_bool_t CPGenRandom(csp_prov_t prov, uint32_t len, uint8_t* buffer);
CSP_EXPORT csp_bool_t CPGetKeyParam(csp_prov_t prov, csp_key_t key, uint32_t param, uint8_t* data, uint32_t* len,
                                    uint32_t flags);
CSP_EXPORT csp_bool_t CPGetUserKey(csp_prov_t prov, uint32_t key_spec, csp_key_t* key);
CSP_EXPORT csp_bool_t CPImportKey(csp_prov_t prov, const uint8_t* data, uint32_t len, csp_key_t unwrap_key,
                                  uint32_t flags, csp_key_t* key);
CSP_EXPORT csp_bool_t CPSetKeyParam(csp_prov_t prov, csp_key_t key, uint32_t param, const uint8_t* data,
                                    uint32_t flags);
CSP_EXPORT csp_bool_t CPDecrypt(csp_prov_t prov, csp_key_t key, csp_hash_t hash, csp_bool_t final, uint32_t flags,
                                uint8_t* data, uint32_t* len);
CSP_EXPORT csp_bool_t CPEncrypt(csp_prov_t prov, csp_key_t key, csp_hash_t hash, csp_bool_t final, uint32_t flags,
                                uint8_t* data, uint32_t* len, uint32_t buffer_len);
CSP_EXPORT csp_bool_t CPCreateHash(csp_prov_t prov, csp_alg_t alg, csp_key_t key, uint32_t flags, csp_hash_t* hash);
CSP_EXPORT csp_bool_t CPDestroyHash(csp_prov_t prov, csp_hash_t hash);
CSP_EXPORT csp_bool_t CPDuplicateHash(csp_prov_t prov, csp_hash_t hash, uint32_t* reserved, uint32_t flags,
                                      csp_hash_t* copy);
CSP_EXPORT csp_bool_t CPGetHashParam(csp_prov_t prov, csp_hash_t hash, uint32_t param, uint8_t* data, uint32_t* len,
                                     uint32_t flags);
CSP_EXPORT csp_bool_t CPHashData(csp_prov_t prov, csp_hash_t hash, const uint8_t* data, uint32_t len, uint32_t flags);
CSP_EXPORT csp_bool_t CPHashSessionKey(csp_prov_t prov, csp_hash_t hash, csp_key_t key, uint32_t flags);
CSP_EXPORT csp_bool_t CPSetHashParam(csp_prov_t prov, csp_hash_t hash, uint32_t param, const uint8_t* data,
                                     uint32_t flags);
CSP_EXPORT csp_bool_t CPSignHash(csp_prov_t prov, csp_hash_t hash, uint32_t key_spec, const uint16_t* description,
                                 uint32_t flags, uint8_t* signature, uint32_t* len);
CSP_EXPORT csp_bool_t CPVerifySignature(csp_prov_t prov, csp_hash_t hash, const uint8_t* signature, uint32_t len,
                                        csp_key_t public_key, const uint16_t* description, uint32_t flags);

/* Pointer types for binding by name. */
typedef csp_bool_t (*csp_CPAcquireContext_fn)(csp_prov_t*, const char*, uint32_t, const void*);
typedef csp_bool_t (*csp_CPGetProvParam_fn)(csp_prov_t, uint32_t, uint8_t*, uint32_t*, uint32_t);
typedef csp_bool_t (*csp_CPReleaseContext_fn)(csp_prov_t, uint32_t);
typedef csp_bool_t (*csp_CPSetProvParam_fn)(csp_prov_t, uint32_t, const uint8_t*, uint32_t);
typedef csp_bool_t (*csp_CPDeriveKey_fn)(csp_prov_t, csp_alg_t, csp_hash_t, uint32_t, csp_key_t*);
typedef csp_bool_t (*csp_CPDestroyKey_fn)(csp_prov_t, csp_key_t);
typedef csp_bool_t (*csp_CPDuplicateKey_fn)(csp_prov_t, csp_key_t, uint32_t*, uint32_t, csp_key_t*);
typedef csp_bool_t (*csp_CPExportKey_fn)(csp_prov_t, csp_key_t, csp_key_t, uint32_t, uint32_t, uint8_t*, uint32_t*);
typedef csp_bool_t (*csp_CPGenKey_fn)(csp_prov_t, csp_alg_t, uint32_t, csp_key_t*);
typedef csp_bool_t (*csp_CPGenRandom_fn)(csp_prov_t, uint32_t, uint8_t*);
typedef csp_bool_t (*csp_CPGetKeyParam_fn)(csp_prov_t, csp_key_t, uint32_t, uint8_t*, uint32_t*, uint32_t);
typedef csp_bool_t (*csp_CPGetUserKey_fn)(csp_prov_t, uint32_t, csp_key_t*);
typedef csp_bool_t (*csp_CPImportKey_fn)(csp_prov_t, const uint8_t*, uint32_t, csp_key_t, uint32_t, csp_key_t*);
typedef csp_bool_t (*csp_CPSetKeyParam_fn)(csp_prov_t, csp_key_t, uint32_t, const uint8_t*, uint32_t);
typedef csp_bool_t (*csp_CPDecrypt_fn)(csp_prov_t, csp_key_t, csp_hash_t, csp_bool_t, uint32_t, uint8_t*, uint32_t*);
typedef csp_bool_t (*csp_CPEncrypt_fn)(csp_prov_t, csp_key_t, csp_hash_t, csp_bool_t, uint32_t, uint8_t*, uint32_t*,
                                       uint32_t);
typedef csp_bool_t (*csp_CPCreateHash_fn)(csp_prov_t, csp_alg_t, csp_key_t, uint32_t, csp_hash_t*);
typedef csp_bool_t (*csp_CPDestroyHash_fn)(csp_prov_t, csp_hash_t);
typedef csp_bool_t (*csp_CPDuplicateHash_fn)(csp_prov_t, csp_hash_t, uint32_t*, uint32_t, csp_hash_t*);
typedef csp_bool_t (*csp_CPGetHashParam_fn)(csp_prov_t, csp_hash_t, uint32_t, uint8_t*, uint32_t*, uint32_t);
typedef csp_bool_t (*csp_CPHashData_fn)(csp_prov_t, csp_hash_t, const uint8_t*, uint32_t, uint32_t);
typedef csp_bool_t (*csp_CPHashSessionKey_fn)(csp_prov_t, csp_hash_t, csp_key_t, uint32_t);
typedef csp_bool_t (*csp_CPSetHashParam_fn)(csp_prov_t, csp_hash_t, uint32_t, const uint8_t*, uint32_t);
typedef csp_bool_t (*csp_CPSignHash_fn)(csp_prov_t, csp_hash_t, uint32_t, const uint16_t*, uint32_t, uint8_t*,
                                        uint32_t*);
typedef csp_bool_t (*csp_CPVerifySignature_fn)(csp_prov_t, csp_hash_t, const uint8_t*, uint32_t, csp_key_t,
                                               const uint16_t*, uint32_t);

/* The 25 names in the loader's binding order: X(position, name). */
#define CSP_ENTRY_POINTS(X) \
  X(1, CPAcquireContext)    \
  X(2, CPGetProvParam)      \
  X(3, CPReleaseContext)    \
  X(4, CPSetProvParam)      \
  X(5, CPDeriveKey)         \
  X(6, CPDestroyKey)        \
  X(7, CPDuplicateKey)      \
  X(8, CPExportKey)         \
  X(9, CPGenKey)            \
  X(10, CPGenRandom)        \
  X(11, CPGetKeyParam)      \
  X(12, CPGetUserKey)       \
  X(13, CPImportKey)        \
  X(14, CPSetKeyParam)      \
  X(15, CPDecrypt)          \
  X(16, CPEncrypt)          \
  X(17, CPCreateHash)       \
  X(18, CPDestroyHash)      \
  X(19, CPDuplicateHash)    \
  X(20, CPGetHashParam)     \
  X(21, CPHashData)         \
  X(22, CPHashSessionKey)   \
  X(23, CPSetHashParam)     \
  X(24, CPSignHash)         \
  X(25, CPVerifySignature)

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(csp_alg_record) == 88, "list 22 records are 88 bytes");
static_assert(offsetof(csp_alg_record, long_name) == 48, "long name at offset 48");
static_assert(sizeof(csp_cert_record) == 80, "lists 51 and 52 records are 80 bytes");
static_assert(offsetof(csp_cert_record, state) == 24, "certificate state is word 6");
static_assert(offsetof(csp_key_record, status) == 12, "key status is word 3");
static_assert(sizeof(void*) != 8 || sizeof(csp_key_record) == 56, "key record: natural 64-bit layout");
#endif

#endif /* PLATFORM_CSP_INTERFACE_H */
