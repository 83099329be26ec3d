#include "csvfile/decode.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/utf8.h"

namespace rowlark::csvfile {
namespace {

using Byte = unsigned char;

// Writes code point `c` (a Unicode scalar value) as UTF-8 at `out`; returns the end.
char* put_utf8(char* out, uint32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// ---- windows-1252 ----

// Code points of bytes 80-9F; A0-FF are the same as their byte value. The five bytes
// Windows leaves undefined (81 8D 8F 90 9D) are the C1 controls, as browsers decode them.
constexpr std::array<uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Utf8Bytes {
  std::array<char, 4> bytes;  // padded to 4 so the hot loop copies a fixed size
  uint8_t length;
};

constexpr std::array<Utf8Bytes, 256> make_windows1252_table() {
  std::array<Utf8Bytes, 256> table{};
  for (uint32_t b = 0; b <= 0xFF; ++b) {
    const uint32_t c = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b;
    Utf8Bytes& entry = table[b];
    if (c < 0x80) {
      entry = {{static_cast<char>(c), 0, 0, 0}, 1};
    } else if (c < 0x800) {
      entry = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0, 0}, 2};
    } else {
      entry = {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F)), 0},
               3};
    }
  }
  return table;
}
constexpr std::array<Utf8Bytes, 256> kWindows1252 = make_windows1252_table();

bool eight_ascii_bytes(const Byte* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

// Every byte maps to a character, so this never fails. The exact output length is
// counted first so that a large file is written once into storage of the right size.
void decode_windows1252(const Byte* p, size_t n, const TextAllocator& allocate) {
  size_t length = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (eight_ascii_bytes(p + i)) {
      length += 8;
    } else {
      for (size_t k = 0; k < 8; ++k) length += kWindows1252[p[i + k]].length;
    }
  }
  for (; i < n; ++i) length += kWindows1252[p[i]].length;

  char* out = allocate(length);
  char* const out_end = out + length;
  i = 0;
  // Whole blocks while there is room for 8 characters of 4 bytes each; the exact tail after.
  for (; i + 8 <= n && out_end - out >= 32; i += 8) {
    if (eight_ascii_bytes(p + i)) {
      std::memcpy(out, p + i, 8);
      out += 8;
      continue;
    }
    for (size_t k = 0; k < 8; ++k) {
      const Utf8Bytes& entry = kWindows1252[p[i + k]];
      std::memcpy(out, entry.bytes.data(), 4);
      out += entry.length;
    }
  }
  for (; i < n; ++i) {
    const Utf8Bytes& entry = kWindows1252[p[i]];
    std::memcpy(out, entry.bytes.data(), entry.length);
    out += entry.length;
  }
}

// ---- UTF-16 ----

template <bool kBigEndian>
uint32_t code_unit(const Byte* p, size_t index) {
  const Byte first = p[2 * index];
  const Byte second = p[2 * index + 1];
  return kBigEndian ? (uint32_t{first} << 8 | second) : (uint32_t{second} << 8 | first);
}

// Mask over four code units loaded as one 64-bit word: a bit is set where an ASCII unit
// has a zero bit (high byte 00, low byte below 80).
template <bool kBigEndian>
constexpr uint64_t four_ascii_units_mask() {
  std::array<Byte, 8> bytes{};
  for (int unit = 0; unit < 4; ++unit) {
    bytes[2 * unit + (kBigEndian ? 0 : 1)] = 0xFF;
    bytes[2 * unit + (kBigEndian ? 1 : 0)] = 0x80;
  }
  uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    const int shift = std::endian::native == std::endian::little ? 8 * k : 8 * (7 - k);
    mask |= uint64_t{bytes[k]} << shift;
  }
  return mask;
}

template <bool kBigEndian>
bool four_ascii_units(const Byte* p, size_t index) {
  uint64_t word;
  std::memcpy(&word, p + 2 * index, 8);
  return (word & four_ascii_units_mask<kBigEndian>()) == 0;
}

bool is_surrogate(uint32_t unit) { return (unit & 0xF800) == 0xD800; }
bool is_trail_surrogate(uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }

// First pass: checks that every surrogate is paired and counts the UTF-8 length, so the
// second pass writes into storage of exactly the right size. False on malformed input.
template <bool kBigEndian>
bool measure_utf16(const Byte* p, size_t units, size_t& length) {
  length = 0;
  for (size_t i = 0; i < units;) {
    if (i + 4 <= units && four_ascii_units<kBigEndian>(p, i)) {
      length += 4;
      i += 4;
      continue;
    }
    const uint32_t unit = code_unit<kBigEndian>(p, i);
    if (!is_surrogate(unit)) {
      length += 1 + (unit >= 0x80) + (unit >= 0x800);
      i += 1;
      continue;
    }
    if (is_trail_surrogate(unit) || i + 1 == units ||
        !is_trail_surrogate(code_unit<kBigEndian>(p, i + 1))) {
      return false;
    }
    length += 4;
    i += 2;
  }
  return true;
}

template <bool kBigEndian>
bool decode_utf16(const Byte* p, size_t n, const TextAllocator& allocate) {
  if (n % 2 != 0) return false;  // a lone byte at the end is malformed
  const size_t units = n / 2;
  size_t length = 0;
  if (!measure_utf16<kBigEndian>(p, units, length)) return false;
  char* out = allocate(length);
  constexpr int kLowByte = kBigEndian ? 1 : 0;
  for (size_t i = 0; i < units;) {
    if (i + 4 <= units && four_ascii_units<kBigEndian>(p, i)) {
      for (size_t k = 0; k < 4; ++k) out[k] = static_cast<char>(p[2 * (i + k) + kLowByte]);
      out += 4;
      i += 4;
      continue;
    }
    const uint32_t unit = code_unit<kBigEndian>(p, i);
    if (is_surrogate(unit)) {  // a lead, paired: measure_utf16 checked
      const uint32_t trail = code_unit<kBigEndian>(p, i + 1);
      out = put_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
      i += 2;
    } else {
      out = put_utf8(out, unit);
      i += 1;
    }
  }
  return true;
}

}  // namespace

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf16Le:
      return "UTF-16LE";
    case Encoding::Utf16Be:
      return "UTF-16BE";
    case Encoding::Windows1252:
      return "windows-1252";
  }
  return "windows-1252";
}

Result<> decode_text_into(std::string_view bytes, Encoding encoding,
                          const TextAllocator& allocate) {
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  size_t n = bytes.size();

  // A byte-order mark overrides the encoding asked for (WHATWG "BOM sniff").
  enum class Selected { Utf8, Utf16Le, Utf16Be, Windows1252 } selected;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    selected = Selected::Utf8;
    p += 3;
    n -= 3;
  } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    selected = Selected::Utf16Be;
    p += 2;
    n -= 2;
  } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    selected = Selected::Utf16Le;
    p += 2;
    n -= 2;
  } else {
    selected = encoding == Encoding::Utf16Le   ? Selected::Utf16Le
               : encoding == Encoding::Utf16Be ? Selected::Utf16Be
                                               : Selected::Windows1252;
  }

  bool ok = true;
  switch (selected) {
    case Selected::Utf8:
      ok = text::is_valid_utf8({reinterpret_cast<const char*>(p), n});
      if (ok && n > 0) std::memcpy(allocate(n), p, n);
      if (ok && n == 0) allocate(0);
      break;
    case Selected::Utf16Le:
      ok = decode_utf16<false>(p, n, allocate);
      break;
    case Selected::Utf16Be:
      ok = decode_utf16<true>(p, n, allocate);
      break;
    case Selected::Windows1252:
      decode_windows1252(p, n, allocate);
      break;
  }
  if (!ok) {
    return FileError::encoding("Could not decode as " + std::string(encoding_name(encoding)));
  }
  return {};
}

Result<std::string> decode_text(std::string_view bytes, Encoding encoding) {
  std::string text;
  const Result<> decoded = decode_text_into(bytes, encoding, [&](size_t size) {
    text.resize(size);
    return text.data();
  });
  if (!decoded) return decoded.error();
  return text;
}

}  // namespace rowlark::csvfile
