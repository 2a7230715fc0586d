// Search filters of the LDAP client as ready-encoded BER items (RFC 4511,
// section 4.5.1). Every operation encodes one item into a node owned by the
// TFILTER; combining operations take earlier nodes of the same object.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace quenby {

struct FilterNode {
  const std::uint8_t* bytes = nullptr;  // the encoding; a zero byte follows it
  std::int32_t length = 0;
  FilterNode* next = nullptr;           // the next node of the same TFILTER
  std::vector<std::uint8_t> storage;
};

class VFILTER {
 public:
  virtual ~VFILTER() = default;
  virtual FilterNode* And(FilterNode* const* nodes, int count) = 0;
  virtual FilterNode* Or(FilterNode* const* nodes, int count) = 0;
  virtual FilterNode* Not(FilterNode* node) = 0;
  virtual FilterNode* Present(const char* description) = 0;
  virtual FilterNode* EqualityMatch(const char* description, const void* value, int length) = 0;
  virtual FilterNode* GreaterOrEqual(const char* description, const void* value, int length) = 0;
  virtual FilterNode* LessOrEqual(const char* description, const void* value, int length) = 0;
  virtual FilterNode* SubstringInitial(const char* description, const void* value, int length) = 0;
  virtual FilterNode* SubstringAny(const char* description, const void* value, int length) = 0;
  virtual FilterNode* SubstringFinal(const char* description, const void* value, int length) = 0;
};

class TFILTER final : public VFILTER {
 public:
  TFILTER() = default;
  ~TFILTER() override;
  TFILTER(const TFILTER&) = delete;
  TFILTER& operator=(const TFILTER&) = delete;

  FilterNode* And(FilterNode* const* nodes, int count) override;
  FilterNode* Or(FilterNode* const* nodes, int count) override;
  FilterNode* Not(FilterNode* node) override;
  FilterNode* Present(const char* description) override;
  FilterNode* EqualityMatch(const char* description, const void* value, int length) override;
  FilterNode* GreaterOrEqual(const char* description, const void* value, int length) override;
  FilterNode* LessOrEqual(const char* description, const void* value, int length) override;
  FilterNode* SubstringInitial(const char* description, const void* value, int length) override;
  FilterNode* SubstringAny(const char* description, const void* value, int length) override;
  FilterNode* SubstringFinal(const char* description, const void* value, int length) override;

  FilterNode* head = nullptr;
  FilterNode* tail = nullptr;

 private:
  FilterNode* append(std::vector<std::uint8_t> encoding);
  FilterNode* assertion(int tag, const char* description, const void* value, int length);
  FilterNode* substring(int part, const char* description, const void* value, int length);
  FilterNode* combine(int tag, FilterNode* const* nodes, int count);
  bool owns(const FilterNode* node) const;

  std::vector<std::unique_ptr<FilterNode>> nodes_;
};

// The encoded size of a filter item from its own header (0 when the header
// cannot be read within its first six octets).
int filter_encoded_size(const std::uint8_t* bytes);

}  // namespace quenby
