#pragma once
// The check every XML backend runs on a text before its parser sees it, so that both builds
// refuse the same documents whatever their DOM would do:
// - any document type declaration: no document the system reads has one, and a DTD is how a
//   text pulls in local files (external entities) or multiplies itself (nested entities);
// - element nesting deeper than kMaxXmlElementDepth, which no document of the system comes
//   near and which costs stack in every walk of the tree;
// - an entity reference other than the five predefined ones and character references, which
//   one parser refuses and another would keep as literal text;
// - when asked, an attribute repeated in one start tag, for a parser that would keep both
//   where the other refuses the document.
// The check is a scan, not a parser: a text it passes may still be malformed.
// Works on UTF-8 or UTF-16 text (the markup characters never occur inside a multibyte
// sequence of either).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/status.h"

namespace okapa::platform {

// The deepest element nesting a document may have; the document element is at depth 1.
constexpr int kMaxXmlElementDepth = 256;

// The numbers of the refusals, the same on every backend.
constexpr uint32_t kXmlDtdRefused = 0x2000;
constexpr uint32_t kXmlTooDeep = 0x2001;
constexpr uint32_t kXmlUnknownEntity = 0x2002;
constexpr uint32_t kXmlRepeatedAttribute = 0x2003;

// Whether the check looks for an attribute repeated in a start tag.
enum class AttributeRepeats { kLeftToParser, kRefused };

namespace xml_guard_detail {

template <typename Char>
bool StartsWith(const Char* p, const Char* end, const char* prefix) {
  for (; *prefix != '\0'; ++p, ++prefix) {
    if (p == end || *p != static_cast<Char>(*prefix)) return false;
  }
  return true;
}

// Position just past the first occurrence of terminator at or after p; end when none.
template <typename Char>
const Char* Past(const Char* p, const Char* end, const char* terminator) {
  for (; p != end; ++p) {
    if (StartsWith(p, end, terminator)) {
      for (const char* t = terminator; *t != '\0'; ++t) ++p;
      return p;
    }
  }
  return end;
}

template <typename Char>
bool IsAsciiAlpha(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Char>
bool IsHexDigit(Char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the reference that starts at p (on '&') is predefined or a character reference.
template <typename Char>
bool IsKnownReference(const Char* p, const Char* end) {
  static const char* const kPredefined[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  for (const char* name : kPredefined) {
    if (StartsWith(p, end, name)) return true;
  }
  if (!StartsWith(p, end, "&#")) return false;
  p += 2;
  const bool hex = p != end && *p == 'x';
  if (hex) ++p;
  const Char* digits = p;
  while (p != end && (hex ? IsHexDigit(*p) : (*p >= '0' && *p <= '9'))) ++p;
  return p != digits && p != end && *p == ';';
}

// The attribute names of one start tag, to find a repeat. Tags with few attributes compare
// every pair; larger ones (result records carry dozens) go through an open-addressed table,
// so the check stays linear in the attributes. Nothing is allocated below kOnStack names.
template <typename Char>
class AttributeNameSet {
 public:
  // False when the name was added before.
  bool Add(const Char* name, std::size_t length) {
    const int number = FieldNumber(name, length);
    if (number >= 0) {
      if (!numbered_used_) {
        std::fill(numbered_, numbered_ + kNumberedWords, std::uint64_t{0});
        numbered_used_ = true;
      }
      const std::uint64_t bit = std::uint64_t{1} << (number % 64);
      std::uint64_t& word = numbered_[number / 64];
      if ((word & bit) != 0) return false;
      word |= bit;
      return true;
    }
    const Entry entry{Hash(name, length), name, length};
    if (count_ < kPairwise) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (Same(names_[i], entry)) return false;
      }
      names_[count_++] = entry;
      return true;
    }
    if (count_ == kPairwise || count_ * 2 >= table_size_) Rehash();
    return Insert(entry);
  }

 private:
  struct Entry {
    std::uint32_t hash;
    const Char* name;
    std::size_t length;
  };
  static constexpr std::size_t kPairwise = 8;
  static constexpr std::size_t kOnStack = 64;
  static constexpr std::size_t kNumberedWords = 16;  // fields 0 to 999

  // The number of a field name as result records write them, "F0" to "F999" without leading
  // zeros; -1 for any other name. Such names are told apart by a bit each, no hashing.
  static int FieldNumber(const Char* name, std::size_t length) {
    if (length < 2 || length > 4 || name[0] != 'F' || (name[1] == '0' && length > 2)) return -1;
    int number = 0;
    for (std::size_t i = 1; i < length; ++i) {
      if (name[i] < '0' || name[i] > '9') return -1;
      number = number * 10 + static_cast<int>(name[i] - '0');
    }
    return number;
  }

  static std::uint32_t Hash(const Char* name, std::size_t length) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
      hash = (hash ^ static_cast<std::uint32_t>(name[i])) * 16777619u;
    }
    return hash;
  }
  static bool Same(const Entry& a, const Entry& b) {
    if (a.hash != b.hash || a.length != b.length) return false;
    for (std::size_t i = 0; i < a.length; ++i) {
      if (a.name[i] != b.name[i]) return false;
    }
    return true;
  }
  Entry& At(std::size_t i) { return i < kOnStack ? names_[i] : more_[i - kOnStack]; }

  // Slots hold a name's index plus one; 0 is empty.
  bool Insert(const Entry& entry) {
    const std::size_t mask = table_size_ - 1;
    std::size_t slot = entry.hash & mask;
    for (; table_[slot] != 0; slot = (slot + 1) & mask) {
      if (Same(At(table_[slot] - 1), entry)) return false;
    }
    if (count_ < kOnStack) {
      names_[count_] = entry;
    } else {
      more_.push_back(entry);
    }
    table_[slot] = static_cast<std::uint32_t>(++count_);
    return true;
  }
  void Rehash() {
    table_size_ = table_size_ == 0 ? kTableOnStack : table_size_ * 2;
    if (table_size_ <= kTableOnStack) {
      table_ = on_stack_table_;
    } else {
      heap_table_.assign(table_size_, 0);
      table_ = heap_table_.data();
    }
    std::fill(table_, table_ + table_size_, 0u);
    const std::size_t mask = table_size_ - 1;
    for (std::size_t i = 0; i < count_; ++i) {
      std::size_t slot = At(i).hash & mask;
      while (table_[slot] != 0) slot = (slot + 1) & mask;
      table_[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }

  static constexpr std::size_t kTableOnStack = 2 * kOnStack;
  std::uint64_t numbered_[kNumberedWords];
  bool numbered_used_ = false;
  Entry names_[kOnStack];
  std::vector<Entry> more_;
  std::size_t count_ = 0;
  std::uint32_t on_stack_table_[kTableOnStack];
  std::vector<std::uint32_t> heap_table_;
  std::uint32_t* table_ = nullptr;
  std::size_t table_size_ = 0;
};

// The first of a or b at or after p; end when neither occurs.
template <typename Char>
const Char* FindEither(const Char* p, const Char* end, Char a, Char b) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(Char) == 1) {
    // Eight bytes at a time: a byte equal to a or b shows as a zero byte of the word XOR a
    // or b, and the lowest marked byte is the first match (a borrow only marks bytes above a
    // true match).
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const std::uint64_t pattern_a = kOnes * static_cast<unsigned char>(a);
    const std::uint64_t pattern_b = kOnes * static_cast<unsigned char>(b);
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t xa = word ^ pattern_a;
      const std::uint64_t xb = word ^ pattern_b;
      const std::uint64_t marks = ((xa - kOnes) & ~xa & kHighs) | ((xb - kOnes) & ~xb & kHighs);
      if (marks != 0) return p + (__builtin_ctzll(marks) >> 3);
      p += 8;
    }
  }
#endif
  while (p != end && *p != a && *p != b) ++p;
  return p;
}

template <typename Char>
bool IsTagSpace(Char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether c may be part of a name as the scan sees it: anything that does not end one.
struct NamePartTable {
  bool ascii[128] = {};
  constexpr NamePartTable() {
    for (int c = 0; c < 128; ++c) ascii[c] = true;
    for (char c : {' ', '\t', '\r', '\n', '=', '"', '\'', '>', '/', '<'}) {
      ascii[static_cast<unsigned char>(c)] = false;
    }
  }
};
inline constexpr NamePartTable kNamePart;

template <typename Char>
bool IsNamePart(Char c) {
  const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
  return code >= 128 || kNamePart.ascii[code];
}

// Checks the start tag at p (on its '<') and moves p to its closing '>'. Outside the quotes,
// the first name is the element's and every later one an attribute's; attribute values may
// hold '>' and '/', and references to check. An unterminated tag leaves p at end: the parser
// refuses it.
template <typename Char>
Status ScanStartTag(const Char*& p, const Char* end, AttributeRepeats repeats) {
  const bool check_repeats = repeats == AttributeRepeats::kRefused;
  AttributeNameSet<Char> names;
  for (++p; p != end && IsNamePart(*p);) ++p;
  while (p != end) {
    const Char c = *p;
    if (c == '>') return Status::Ok();
    if (c == '"' || c == '\'') {
      for (++p;; ++p) {
        p = FindEither(p, end, c, static_cast<Char>('&'));
        if (p == end) return Status::Ok();
        if (*p == c) break;
        if (!IsKnownReference(p, end)) return Status::Fail(kXmlUnknownEntity, "entity reference");
      }
      ++p;
      continue;
    }
    if (!IsNamePart(c)) {
      ++p;
      continue;
    }
    const Char* name = p;
    while (p != end && IsNamePart(*p)) ++p;
    if (check_repeats && !names.Add(name, static_cast<std::size_t>(p - name))) {
      return Status::Fail(kXmlRepeatedAttribute, "repeated attribute");
    }
  }
  return Status::Ok();
}

}  // namespace xml_guard_detail

template <typename Char>
Status CheckXmlText(const Char* text, std::size_t size,
                   AttributeRepeats repeats = AttributeRepeats::kLeftToParser) {
  using namespace xml_guard_detail;
  const Char* p = text;
  const Char* const end = text + size;
  int depth = 0;
  while (p != end) {
    if (*p == '&') {
      if (!IsKnownReference(p, end)) return Status::Fail(kXmlUnknownEntity, "entity reference");
      ++p;
      continue;
    }
    if (*p != '<') {
      p = FindEither(p + 1, end, static_cast<Char>('<'), static_cast<Char>('&'));
      continue;
    }
    if (StartsWith(p, end, "<!--")) {
      p = Past(p + 4, end, "-->");
    } else if (StartsWith(p, end, "<![CDATA[")) {
      p = Past(p + 9, end, "]]>");
    } else if (StartsWith(p, end, "<?")) {
      p = Past(p + 2, end, "?>");
    } else if (StartsWith(p, end, "<!")) {
      // A document type declaration, or markup that only a DTD may hold.
      return Status::Fail(kXmlDtdRefused, "document type declaration");
    } else if (StartsWith(p, end, "</")) {
      --depth;
      p = Past(p + 2, end, ">");
    } else if (p + 1 != end && (IsAsciiAlpha(p[1]) || p[1] == '_' || p[1] == ':' ||
                                static_cast<uint32_t>(p[1]) >= 0x80)) {
      Status tag = ScanStartTag(p, end, repeats);
      if (!tag.ok()) return tag;
      if (p == end) break;  // unterminated: the parser refuses it
      if (p[-1] != '/' && ++depth > kMaxXmlElementDepth) {
        return Status::Fail(kXmlTooDeep, "element nesting too deep");
      }
      ++p;
    } else {
      ++p;  // not markup; the parser decides
    }
  }
  return Status::Ok();
}

}  // namespace okapa::platform
