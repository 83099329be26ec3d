// The decoders against the WHATWG Encoding Standard's reference behaviour (the npm
// package @exodus/bytes, run by tests/reference/decode.mjs), and the UTF-8 validator that
// the decoder shares with every other input path.

#include "csvfile/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "csvfile/reference_process.h"
#include "text/utf8.h"

namespace rowlark::csvfile {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first: byte 0xE9 gives 'e' (0xE9 >> 4
// = 14) and '9' (0xE9 & 15 = 9). Inputs and outputs cross the reference exchange in this form, so
// any bytes, NUL included, fit in a JSON string.
std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Each int is cast to char, so values 128 to 255 become the matching high byte.
std::string bytes(std::initializer_list<int> values) {
  std::string result;
  for (const int value : values) result += static_cast<char>(value);
  return result;
}

// The label the reference script is given for each encoding. The return after the switch covers a
// value outside the enumerators.
std::string reference_label(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf16Le:
      return "utf-16le";
    case Encoding::Utf16Be:
      return "utf-16be";
    case Encoding::Windows1252:
      return "windows-1252";
  }
  return "";
}

// Without the installed package directory the reference is not run, and the answer carries an
// error saying how to install it. Callers assert on ok, so the test fails with that message.
testing::ReferenceAnswer ask_reference(const nlohmann::json& request) {
  if (!std::filesystem::exists(testing::reference_path("node_modules/@exodus/bytes"))) {
    testing::ReferenceAnswer missing;
    missing.error =
        "tests/reference/node_modules is missing: run `npm ci --prefix tests/reference`";
    return missing;
  }
  return testing::run_reference("node", "decode.mjs", request);
}

struct DecodeCase {
  Encoding encoding;
  std::string bytes;
};

// Decodes every case with decode_text and with the reference, and reports the cases
// where they differ (the failure flag, the text, or the failure message).
void expect_same_as_reference(const std::vector<DecodeCase>& cases) {
  // All cases go in one request, as an array of label and hex pairs, so the reference process runs
  // once per call.
  nlohmann::json request = {{"decode", nlohmann::json::array()}};
  for (const DecodeCase& c : cases) {
    request["decode"].push_back(
        {{"encoding", reference_label(c.encoding)}, {"hex", to_hex(c.bytes)}});
  }
  const testing::ReferenceAnswer reference = ask_reference(request);
  ASSERT_TRUE(reference.ok) << reference.error;
  // Answers are matched to cases by index, so the reference must answer every case in order.
  ASSERT_EQ(reference.answer["decode"].size(), cases.size());

  int mismatches = 0;
  // Reporting stops after ten mismatches, so one broken path gives a short failure list.
  for (size_t i = 0; i < cases.size() && mismatches < 10; ++i) {
    const DecodeCase& c = cases[i];
    const nlohmann::json& expected = reference.answer["decode"][i];
    const Result<std::string> decoded = decode_text(c.bytes, c.encoding);
    const bool actual_ok = decoded.ok();
    // On failure the error detail stands in for the text. The reference gives no message, so the
    // expected side is built as "Could not decode as" plus the asked encoding's name, and both
    // sides are compared as hex.
    const std::string actual_text = actual_ok ? decoded.value() : decoded.error().detail;
    const bool expected_ok = expected["ok"].get<bool>();
    const std::string expected_text =
        expected_ok ? expected["text_hex"].get<std::string>()
                    : to_hex("Could not decode as " + std::string(encoding_name(c.encoding)));
    if (actual_ok != expected_ok || to_hex(actual_text) != expected_text) {
      ++mismatches;
      ADD_FAILURE() << encoding_name(c.encoding) << " input " << to_hex(c.bytes) << ": expected "
                    << (expected_ok ? "text " : "failure ") << expected_text << ", got "
                    << (actual_ok ? "text " : "failure ") << to_hex(actual_text);
    }
  }
}

TEST(DecodeText, Windows1252EverySingleByte) {
  std::vector<DecodeCase> cases;
  // All 256 single bytes, one case each.
  for (int b = 0; b < 256; ++b) cases.push_back({Encoding::Windows1252, bytes({b})});
  expect_same_as_reference(cases);
}

TEST(DecodeText, Windows1252BytePairsAndRuns) {
  std::vector<DecodeCase> cases;
  // Pairs starting with the bytes that begin a mark, a C1 control or a multi-byte form.
  for (const int first :
       {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8D, 0x9F, 0xA0, 0xC3, 0xE9, 0xEF, 0xFE, 0xFF}) {
    for (int second = 0; second < 256; ++second) {
      cases.push_back({Encoding::Windows1252, bytes({first, second})});
    }
  }
  // A high byte after ASCII runs of every length around the 8- and 16-byte fast paths.
  for (size_t run = 0; run <= 40; ++run) {
    cases.push_back(
        {Encoding::Windows1252, std::string(run, 'a') + "\x80" + std::string(run, 'b')});
    cases.push_back({Encoding::Windows1252, std::string(run, 'a') + "\xFF\x9F\xE9"});
  }
  // Seeded random strings of 0 to 63 bytes, where about one character in three is an arbitrary
  // byte and the rest are lowercase letters.
  std::mt19937 random(1252);
  for (int i = 0; i < 500; ++i) {
    std::string input;
    for (size_t length = random() % 64; length > 0; --length) {
      input += static_cast<char>(random() % 3 == 0 ? random() % 256 : 'a' + random() % 26);
    }
    cases.push_back({Encoding::Windows1252, input});
  }
  expect_same_as_reference(cases);
}

// A byte-order mark chooses the decoder, but a failure still names the encoding asked for.
TEST(DecodeText, MarkSelectsItsOwnEncoding) {
  const std::vector<DecodeCase> cases = {
      {Encoding::Windows1252, bytes({0xEF, 0xBB, 0xBF})},
      {Encoding::Windows1252, bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9})},
      {Encoding::Windows1252, bytes({0xEF, 0xBB, 0xBF, 0xE9})},  // UTF-8 mark, not UTF-8
      {Encoding::Windows1252, bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x41})},
      {Encoding::Windows1252, bytes({0xEF, 0xBB})},
      {Encoding::Windows1252, bytes({0xFE, 0xFF, 0x00, 0x41})},
      {Encoding::Windows1252, bytes({0xFF, 0xFE, 0x41, 0x00})},
      {Encoding::Windows1252, bytes({0xFF, 0xFE, 0x41})},
      {Encoding::Windows1252, bytes({0xFF, 0xFE, 0x00, 0xD8})},
      {Encoding::Utf16Le, bytes({0xFE, 0xFF, 0x00, 0x41})},
      {Encoding::Utf16Le, bytes({0xFE, 0xFF, 0x41})},
      {Encoding::Utf16Le, bytes({0xEF, 0xBB, 0xBF, 0x41})},
      {Encoding::Utf16Le, bytes({0xEF, 0xBB, 0xBF, 0xFF})},
      {Encoding::Utf16Be, bytes({0xFF, 0xFE, 0x41, 0x00})},
      {Encoding::Utf16Be, bytes({0xFF, 0xFE, 0xFF, 0xFE, 0x41, 0x00})},
      {Encoding::Utf16Be, bytes({0xEF, 0xBB, 0xBF, 0x80})},
  };
  expect_same_as_reference(cases);
  // The message itself, spelled out once.
  const auto message = [](const Result<std::string>& decoded) {
    return decoded ? "decoded " + decoded.value() : file_error_text(decoded.error());
  };
  // A UTF-8 mark followed by a byte that is not UTF-8 fails, and the message still names
  // windows-1252. An odd byte after a UTF-16LE mark fails UTF-16LE, and a lone lead surrogate
  // fails UTF-16BE.
  EXPECT_EQ(message(decode_text(bytes({0xEF, 0xBB, 0xBF, 0xE9}), Encoding::Windows1252)),
            "Encoding error: Could not decode as windows-1252");
  EXPECT_EQ(message(decode_text(bytes({0xFF, 0xFE, 0x41}), Encoding::Utf16Le)),
            "Encoding error: Could not decode as UTF-16LE");
  EXPECT_EQ(message(decode_text(bytes({0xD8, 0x00}), Encoding::Utf16Be)),
            "Encoding error: Could not decode as UTF-16BE");
}

// Code units as bytes of the given byte order.
std::string utf16(std::initializer_list<uint16_t> units, bool big_endian) {
  // Splits each unit into its high and low byte, high first for big-endian and low first
  // otherwise: 0x20AC becomes 20 AC or AC 20.
  std::string result;
  for (const uint16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    result += big_endian ? high : low;
    result += big_endian ? low : high;
  }
  return result;
}

TEST(DecodeText, Utf16SurrogatesOddLengthsAndMarks) {
  std::vector<DecodeCase> cases;
  // Every case below is built once for each byte order.
  for (const bool big_endian : {false, true}) {
    const Encoding encoding = big_endian ? Encoding::Utf16Be : Encoding::Utf16Le;
    const auto add = [&](std::initializer_list<uint16_t> units) {
      cases.push_back({encoding, utf16(units, big_endian)});
    };
    add({});
    add({0x41, 0xE9, 0x20AC, 0xFFFD, 0xFFFF, 0x0000});  // U+FFFD itself is no replacement
    add({0xD800});                                      // lone lead surrogates
    add({0xD800, 0x41});
    add({0x41, 0xDBFF});
    add({0x41, 0xDBFF, 0x42});
    add({0xDC00});  // lone trail surrogates
    add({0xDFFF, 0x41});
    add({0x41, 0xDC00});
    add({0xD83D, 0xDE00});  // a pair, then pairs around ASCII
    add({0x41, 0xDBFF, 0xDFFF, 0x42});
    add({0xDC00, 0xD800});  // reversed
    add({0xD800, 0xD800, 0xDC00});
    add({0xFEFF, 0x41});  // own mark
    add({0xFEFF, 0xFEFF, 0x41});
    add({0xFFFE, 0x41, 0x00});  // the other order's mark
    // Inputs of odd byte count: a single byte, a whole unit plus one byte, and a surrogate pair
    // plus one NUL byte.
    const std::string odd_endings[] = {"\x41", utf16({0x41}, big_endian) + "\x41",
                                       utf16({0xD83D, 0xDE00}, big_endian) + std::string(1, '\0')};
    for (const std::string& odd : odd_endings) cases.push_back({encoding, odd});
    // Non-ASCII and bad units after ASCII runs around the four-unit fast path.
    for (size_t run = 0; run <= 12; ++run) {
      std::string ascii;
      for (size_t i = 0; i < run; ++i) ascii += utf16({static_cast<uint16_t>('a' + i)}, big_endian);
      cases.push_back({encoding, ascii + utf16({0x100, 0x7F, 0x80}, big_endian) + ascii});
      cases.push_back({encoding, ascii + utf16({0xD800}, big_endian) + ascii});
      cases.push_back({encoding, ascii + "\x41"});
    }
  }
  expect_same_as_reference(cases);
}

TEST(DecodeText, Utf16RandomUnitsMatchReference) {
  // Units at the edges of the one-, two- and three-byte UTF-8 ranges, in and around the surrogate
  // range, marks, U+FFFD and the last two units of the plane. Each input draws 0 to 9 of them.
  const uint16_t pool[] = {0x0041, 0x0000, 0x007F, 0x0080, 0x00E9, 0x07FF, 0x0800,
                           0x20AC, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000,
                           0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, 0x0100, 0x4E2D};
  std::mt19937 random(16);
  std::vector<DecodeCase> cases;
  for (int i = 0; i < 2000; ++i) {
    const bool big_endian = random() % 2 == 1;
    std::string input;
    // About one input in ten starts with its own order's mark, and about one in ten ends with a
    // stray byte, giving an odd length.
    if (random() % 10 == 0) input += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (size_t length = random() % 10; length > 0; --length) {
      input += utf16({pool[random() % std::size(pool)]}, big_endian);
    }
    if (random() % 10 == 0) input += static_cast<char>(random() % 256);
    cases.push_back({big_endian ? Encoding::Utf16Be : Encoding::Utf16Le, input});
  }
  expect_same_as_reference(cases);
}

// The reader decodes large files straight into its own buffer: storage is asked for
// once, with the exact size, and never for input that fails.
TEST(DecodeTextInto, AllocatesExactlyOnceAndOnlyOnSuccess) {
  // The third case is asked for as UTF-16BE, but its UTF-8 mark decides the decoding.
  const struct {
    Encoding encoding;
    std::string bytes;
    std::string text;  // empty: decoding fails
  } cases[] = {
      {Encoding::Windows1252, std::string(20, 'a') + "\x80\xE9",
       std::string(20, 'a') + "\u20AC\u00E9"},
      {Encoding::Utf16Le, utf16({0x41, 0xD83D, 0xDE00, 0x4E2D}, false), "A\U0001F600\u4E2D"},
      {Encoding::Utf16Be, bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), "\u00E9"},
      {Encoding::Utf16Be, utf16({0x41, 0xDC00}, true), ""},
      {Encoding::Windows1252, bytes({0xEF, 0xBB, 0xBF, 0xE9}), ""},
  };
  for (const auto& c : cases) {
    std::vector<size_t> sizes;
    std::string storage;
    // The callback is the allocator. It records each size asked for and hands back a buffer of
    // that size filled with '?', so any byte left unwritten would show in the comparison.
    const Result<> decoded = decode_text_into(c.bytes, c.encoding, [&](size_t size) {
      sizes.push_back(size);
      storage.assign(size, '?');
      return storage.data();
    });
    if (c.text.empty()) {
      EXPECT_FALSE(decoded.ok()) << to_hex(c.bytes);
      EXPECT_TRUE(sizes.empty()) << to_hex(c.bytes);
    } else {
      EXPECT_TRUE(decoded.ok()) << to_hex(c.bytes);
      // One request only, for the byte size of the UTF-8 result: 20 letters plus the 3-byte euro
      // sign and the 2-byte é give 25.
      EXPECT_EQ(sizes, std::vector<size_t>{c.text.size()}) << to_hex(c.bytes);
      EXPECT_EQ(storage, c.text) << to_hex(c.bytes);
    }
  }
}

// Covers overlong forms, the edges of the surrogate range, the top of the code space, truncated
// and interrupted sequences, and bad bytes placed just before, at and after 16-byte ASCII runs.
TEST(IsValidUtf8, Table) {
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "a,b\r\n", true},
      {"two-byte", bytes({0xC3, 0xA9}), true},
      {"three-byte", bytes({0xE2, 0x82, 0xAC}), true},
      {"four-byte", bytes({0xF0, 0x9F, 0x98, 0x80}), true},
      {"highest code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
      {"last before surrogates", bytes({0xED, 0x9F, 0xBF}), true},
      {"first after surrogates", bytes({0xEE, 0x80, 0x80}), true},
      {"overlong two-byte NUL", bytes({0xC0, 0x80}), false},
      {"overlong two-byte", bytes({0xC1, 0xBF}), false},
      {"overlong three-byte", bytes({0xE0, 0x80, 0x80}), false},
      {"overlong three-byte high", bytes({0xE0, 0x9F, 0xBF}), false},
      {"overlong four-byte", bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
      {"lead surrogate", bytes({0xED, 0xA0, 0x80}), false},
      {"trail surrogate", bytes({0xED, 0xBF, 0xBF}), false},
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), false},
      {"FF byte", bytes({0xFF}), false},
      {"lone continuation", bytes({0x80}), false},
      {"truncated two-byte", bytes({0xC3}), false},
      {"truncated three-byte", bytes({0xE2, 0x82}), false},
      {"truncated four-byte", bytes({0xF0, 0x9F, 0x98}), false},
      {"ASCII in place of a continuation", bytes({0xC3, 0x41}), false},
      {"bad third byte", bytes({0xE2, 0x82, 0x41}), false},
      {"bad fourth byte", bytes({0xF0, 0x9F, 0x98, 0xC3}), false},
      {"after 15 ASCII bytes", std::string(15, 'a') + "\xC3", false},
      {"after 16 ASCII bytes", std::string(16, 'a') + "\xC3", false},
      {"after 17 ASCII bytes", std::string(17, 'a') + "\x80" + std::string(20, 'a'), false},
      {"valid after 31 ASCII bytes", std::string(31, 'a') + "\xE2\x82\xAC" + std::string(40, 'b'),
       true},
      {"bad byte deep in a long ASCII run", std::string(1000, 'a') + "\xFF" + std::string(9, 'a'),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(IsValidUtf8, RandomSequencesMatchReference) {
  // Pieces that are valid alone, bytes that break them, and ASCII runs for the fast path.
  const std::string pieces[] = {"a",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xED\x9F\xBF",
                                "\xF4\x8F\xBF\xBF",
                                "\x80",
                                "\xBF",
                                "\xC0",
                                "\xC1",
                                "\xC2",
                                "\xDF",
                                "\xE0",
                                "\xED",
                                "\xEF",
                                "\xF0",
                                "\xF4",
                                "\xF5",
                                "\xFF",
                                "\xA0",
                                "\x90",
                                std::string(16, 'x'),
                                std::string(7, 'y')};
  // 3000 seeded inputs of 0 to 7 pieces each go to the reference in one request, and the answers
  // are compared index by index.
  std::mt19937 random(8);
  std::vector<std::string> inputs;
  nlohmann::json request = {{"utf8", nlohmann::json::array()}};
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    for (size_t count = random() % 8; count > 0; --count)
      input += pieces[random() % std::size(pieces)];
    inputs.push_back(input);
    request["utf8"].push_back(to_hex(input));
  }
  const testing::ReferenceAnswer reference = ask_reference(request);
  ASSERT_TRUE(reference.ok) << reference.error;
  ASSERT_EQ(reference.answer["utf8"].size(), inputs.size());
  int mismatches = 0;
  // As in expect_same_as_reference, reporting stops after ten mismatches.
  for (size_t i = 0; i < inputs.size() && mismatches < 10; ++i) {
    const bool expected = reference.answer["utf8"][i].get<bool>();
    if (text::is_valid_utf8(inputs[i]) != expected) {
      ++mismatches;
      ADD_FAILURE() << "input " << to_hex(inputs[i]) << ": expected "
                    << (expected ? "valid" : "invalid");
    }
  }
}

}  // namespace
}  // namespace rowlark::csvfile
